#!/usr/bin/env python3
"""The board with 1,000 sounds in the program's own WebKitGTK view: one search
keystroke's re-render and one "playback" event's refresh with 16 voices,
measured in the page by the same script as the Chromium benchmark
(board_measure.js). Needs the automation build and the test services:
    PYTHONPATH=tests/support/python scripts/with-services.sh \
        python3 bench/page/board_bench_webkit.py PROGRAM WORK_DIR [iterations]
"""

import json
import os
import sys

from plumora_test.webdriver import Driver, Program, Session, WORK, run, services_missing, wait_until

SOUNDS = 1000
COLORS = ["#e0457b", "#f29d38", "#2f9e8f", "#4f7bf0", "#8b5cf6", "#16a34a"]


def bench_library():
    sounds = []
    for i in range(SOUNDS):
        length = 2.0 + i % 50
        sounds.append({
            "id": f"0000{i:04d}-0000-4000-8000-{i:012d}", "name": f"Sound {i + 1:04d}", "category": None,
            "color": COLORS[i % len(COLORS)], "duration": length, "start": 0.0, "end": length,
            "fade_in": 0.0, "fade_out": 0.0, "gain": 1.0, "looping": False,
            "hotkey": "", "hotkey_enabled": False})
    return {"sounds": sounds, "categories": [], "settings": {"enabled": True, "key": "Backquote"}}


def main():
    missing = services_missing()
    if missing:
        sys.exit("missing: " + ", ".join(missing) + " (run under scripts/with-services.sh)")
    iterations = int(sys.argv[3]) if len(sys.argv) > 3 else 40
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "board_measure.js")) as f:
        measure = f.read()
    os.makedirs(WORK, exist_ok=True)
    program = Program("board-bench")
    os.makedirs(os.path.join(program.data, "sounds"))
    with open(os.path.join(program.data, "library.json"), "w") as f:
        json.dump(bench_library(), f)
    driver = Driver(os.path.join(WORK, "board-bench.driver.log"))
    try:
        session = Session(driver, program.capabilities())
        session.wait_for_page()
        wait_until(lambda: session.script("return shownSounds.length;") == SOUNDS, 60, "the board of 1,000 pads")
        session.command("POST", "/timeouts", {"script": 600000})
        # The figures travel as JSON text: the driver's own conversion of a
        # script's result is not needed for plain numbers. On a busy machine
        # the runs take longer than a request's usual wait.
        source = ("const done = arguments[arguments.length - 1];"
                  f"({measure})(arguments[0]).then((figures) => done(JSON.stringify(figures)),"
                  " (error) => done(JSON.stringify({ error: String(error) })));")
        result = json.loads(driver.request("POST", f"/session/{session.id}/execute/async",
                                           {"script": source, "args": [{"iterations": iterations}]}, timeout=600))
        if "error" in result:
            sys.exit(result["error"])
        version = run("dpkg-query", "-W", "-f=${Version}", "libwebkit2gtk-4.1-0")
        print(f"WebKitGTK {version}: {result['pads']} pads ({result['drawn']} in the grid), {result['active']} active,"
              f" {iterations} runs each (ms); load average {os.getloadavg()[0]:.1f}")
        for name, key in (("search keystroke, all 1,000 match", "keystroke"),
                          ("search keystroke, 1,000 <-> 1 shown", "narrowWiden"),
                          ("board built afresh (no kept pads)", "fresh"),
                          ("next pads as the grid's end nears", "batch"),
                          ("library event, 1,000 pads", "libraryEvent"),
                          ("category switch, 1,000 <-> 500 shown", "categorySwitch"),
                          ("  of these, parsing the Library's text", "parse"),
                          ("playback refresh, 16 voices", "playback")):
            figures = result[key]
            print(f"  {name:<38} script median {figures['script']['median']} max {figures['script']['max']}"
                  f" | +style median {figures['withStyle']['median']} max {figures['withStyle']['max']}"
                  f" | +layout median {figures['withLayout']['median']} max {figures['withLayout']['max']}")
    finally:
        program.stop()
        driver.stop()


if __name__ == "__main__":
    main()
