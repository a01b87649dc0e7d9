#!/usr/bin/env python3
"""The program in use, measured from outside (scripts/measure-use.sh starts the
test services and says what is measured):
    measure_use.py PROGRAM WORK_DIR TRIES CPU_SECONDS DIRECT MIC LOUD FLOOR
with the WebDriver client of tests/support/python on PYTHONPATH."""

import array
import ctypes
import ctypes.util
import json
import math
import os
import statistics
import subprocess
import sys
import threading
import time
import uuid

from plumora_test.webdriver import Driver, Session, run, saved_sound, wait_until, write_wav

exe, work, tries, cpu_seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
direct = sys.argv[5] == "1"
mic = sys.argv[6] == "1"
loud = sys.argv[7] == "1"
floor = sys.argv[8] == "1"

home = os.path.join(work, "home")
data = os.path.join(home, "com.plumora.soundboard")
os.makedirs(os.path.join(data, "sounds"))


def swell(times_a_second, seconds):
    """A loudness that rises and falls that many times a second."""
    return lambda played: 1 - 0.8 * math.sin(math.pi * times_a_second * played * seconds) ** 2


# A short sound for the clicks and the hotkey, then 16 looping voices.
sounds = [saved_sound(str(uuid.uuid4()), "Click", "F9", 0.3)] + \
         [saved_sound(str(uuid.uuid4()), f"Voice {i + 1}", looping=True) for i in range(16)]
write_wav(os.path.join(data, "sounds", sounds[0]["id"] + ".wav"), 0.3, 880, 0.3)
for i, sound in enumerate(sounds[1:]):
    # Loudness that comes and goes, so that the meters move.
    write_wav(os.path.join(data, "sounds", sound["id"] + ".wav"), 2.0, 300 + 40 * i, 0.9 if loud else 0.05,
              swell(1.0 + i * 0.25, 2.0))
with open(os.path.join(data, "library.json"), "w") as f:
    json.dump({"sounds": sounds, "categories": [], "settings": {"enabled": True, "key": "Backquote"},
               "routing": {"voice": "", "obs": "", "mic": "", "monitor": ""} if direct else
               {"voice": "CABLE Input", "obs": "Stream Out", "mic": "", "monitor": "Monitor Speakers"}}, f)

# Every sink is read (a pipe sink nobody reads drops its audio); the monitor's
# pieces are kept with the time they arrived.
pulse = os.environ["PLUMORA_PULSE_DIR"]
pieces, lock, running = [], threading.Lock(), [True]


def reader(sink, keep):
    fd = os.open(os.path.join(pulse, f"{sink}.fifo"), os.O_RDONLY | os.O_NONBLOCK)
    rest = b""
    while running[0]:
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            chunk = b""
        if not chunk:
            time.sleep(0.0005)
            continue
        if keep:
            at = time.monotonic()
            whole = rest + chunk
            usable = len(whole) - len(whole) % 8
            rest = whole[usable:]
            with lock:
                pieces.append((at, array.array("f", whole[:usable])))
    os.close(fd)


heard_at = "default_speakers" if direct else "monitor_speakers"
for sink in ("monitor_speakers", "cable_input", "stream_out", "default_speakers"):
    threading.Thread(target=reader, args=(sink, sink == heard_at), daemon=True).start()

shell = ('XDG_DATA_HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" NO_AT_BRIDGE=1 '
         'DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$0" --automation 2>"$1/stderr" & '
         'echo $! >"$1/pid"; wait $!')
driver = Driver(os.path.join(work, "driver.log"))
try:
    session = Session(driver, {"webkitgtk:browserOptions": {"binary": "/bin/sh", "args": ["-c", shell, exe, home]}})
    session.wait_for_page()
    pid = int(wait_until(lambda: os.path.exists(os.path.join(home, "pid")) and open(os.path.join(home, "pid")).read().strip(),
                         30, "the program's pid"))
    window = wait_until(lambda: run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name",
                                    "^Plumora SoundBoard$").split("\n")[0], 60, "the main window")
    run("xdotool", "windowactivate", "--sync", window)
    session.async_script(
        "const done = arguments[arguments.length - 1]; window.__voices = []; window.__events = 0;"
        "hostBridge.listen('playback', (event) => { window.__voices = event.payload[1]; window.__events += 1; })"
        ".then(() => done(null));")
    wait_until(lambda: session.script("return document.querySelectorAll('#cards .pad').length;") == len(sounds), 30,
               "the pads")

    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    xt = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    for name in ("XTestFakeButtonEvent", "XTestFakeKeyEvent"):
        getattr(xt, name).argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    f9 = x.XKeysymToKeycode(display, x.XStringToKeysym(b"F9"))

    # A sound started from silence rises through the transport's play fade,
    # so its first samples are far below any "audible" level: the first
    # sample that is not silence (-100 dBFS; an idle mix is exact zeros) is
    # the one that counts.
    silence = 1e-5

    def first_sound_after(t0, seconds=2.0):
        """When the first non-silent sample reached the monitor sink after t0."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with lock:
                for at, samples in pieces:
                    if at >= t0 and any(abs(v) > silence for v in samples):
                        return at
            time.sleep(0.002)
        return None

    def quiet():
        wait_until(lambda: session.script("return window.__voices.length === 0;"), 10, "no voice playing")
        time.sleep(0.4)
        with lock:
            pieces.clear()

    rect = session.rect(session.find("#cards .pad"))
    run("xdotool", "mousemove", "--window", window, str(int(rect["x"] + rect["width"] / 2)),
        str(int(rect["y"] + rect["height"] / 2)))

    def times(send):
        found = []
        for _ in range(tries):
            quiet()
            t0 = send()
            heard = first_sound_after(t0)
            if heard is not None:
                found.append((heard - t0) * 1000)
        return found

    def click():
        xt.XTestFakeButtonEvent(display, 1, 1, 0)
        x.XFlush(display)
        time.sleep(0.03)
        xt.XTestFakeButtonEvent(display, 1, 0, 0)
        x.XFlush(display)
        return time.monotonic()  # the page's click is the release

    def hotkey():
        xt.XTestFakeKeyEvent(display, f9, 1, 0)
        x.XFlush(display)
        t0 = time.monotonic()
        time.sleep(0.03)
        xt.XTestFakeKeyEvent(display, f9, 0, 0)
        x.XFlush(display)
        return t0

    def summary(name, values, goal):
        if not values:
            print(f"{name}: no sound heard in {tries} tries")
            return
        print(f"{name}: median {statistics.median(values):.1f} ms, max {max(values):.1f} ms "
              f"({len(values)} of {tries} tries; goal under {goal} ms)")

    where = "the default output, no route" if direct else "the monitor"
    summary(f"click on a pad to the first sample at {where}", times(click), 40)
    summary(f"global hotkey (F9) to the first sample at {where}", times(hotkey), 30)
    if direct:
        sys.exit(0)

    # CPU: 16 looping voices on the three routed devices, the board's meters moving.
    for sound in sounds[1:]:
        session.invoke("play", {"id": sound["id"], "layer": True})
    wait_until(lambda: session.script("return window.__voices.length;") == 16, 30, "16 voices")
    meters = session.script("return document.querySelectorAll('#cards .pad.active').length;")
    time.sleep(1.0)

    def tree(root):
        out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout.split()
        parent = dict(zip(out[0::2], out[1::2]))
        found = {str(root)}
        grew = True
        while grew:
            grew = False
            for p, pp in parent.items():
                if p not in found and pp in found:
                    found.add(p)
                    grew = True
        return sorted(found, key=int)

    def ticks(p):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            return 0

    def threads(p):
        """The program's threads by thread id: name (the main thread apart), CPU
        ticks, and how often they were switched to (their wake-ups, mostly)."""
        out = {}
        for tid in os.listdir(f"/proc/{p}/task"):
            try:
                with open(f"/proc/{p}/task/{tid}/comm") as f:
                    comm = f.read().strip()
                with open(f"/proc/{p}/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{p}/task/{tid}/status") as f:
                    status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
            except OSError:
                continue
            out[tid] = ("main thread" if tid == str(p) else comm, int(fields[11]) + int(fields[12]),
                        int(status.get("voluntary_ctxt_switches", 0)) + int(status.get("nonvoluntary_ctxt_switches", 0)))
        return out

    def by_name(before, after):
        """Each name's ticks and switches over the window: a thread that ended
        in it is left out (what it did is gone with it), one that started in
        it counts whole."""
        ticks, switches = {}, {}
        for tid, (name, spent, switched) in after.items():
            _, spent0, switched0 = before.get(tid, (name, 0, 0))
            ticks[name] = ticks.get(name, 0) + spent - spent0
            switches[name] = switches.get(name, 0) + switched - switched0
        return ticks, switches

    hz = os.sysconf("SC_CLK_TCK")
    REST_SETTLE = 15.0
    # The page's share of the cases measured against the floor.
    pages = {}

    def cpu(what, settle=0.0):
        # At rest is what stays: the web process collects the garbage of the
        # last change (a stop, a new routing, the window shown) for some
        # seconds after it, so a case at rest starts once that is over.
        time.sleep(settle)
        procs = tree(pid)
        events0 = session.script("return window.__events;")
        before, threads0, t0 = {p: ticks(p) for p in procs}, threads(pid), time.monotonic()
        time.sleep(cpu_seconds)
        after, threads1, t1 = {p: ticks(p) for p in procs}, threads(pid), time.monotonic()
        spent, woke = by_name(threads0, threads1)
        events = (session.script("return window.__events;") - events0) / (t1 - t0)
        share = {p: (after[p] - before[p]) / hz / (t1 - t0) * 100 for p in procs}
        parts = {k: v / hz / (t1 - t0) * 100 for k, v in spent.items()}
        web = sum(v for p, v in share.items() if p != str(pid))
        audio = sum(v for k, v in parts.items() if k.startswith("pm-pulse"))
        page = web + parts.get("main thread", 0.0)
        others = sorted(((v, k) for k, v in parts.items() if k != "main thread" and not k.startswith("pm-pulse")),
                        reverse=True)
        print(f"CPU over {cpu_seconds} s, {what}: {sum(share.values()):.1f} % of one core: "
              f"page {page:.1f} % (web process {web:.1f} %, main thread {parts.get('main thread', 0.0):.1f} %), "
              f"audio side {audio:.1f} % (" + ", ".join(f"{k} {v:.1f} %" for k, v in sorted(parts.items())
                                                       if k.startswith("pm-pulse")) + "), "
              f"other threads {sum(v for v, _ in others):.1f} % ("
              + ", ".join(f"{k} {v:.1f} %" for v, k in others[:4] if v >= 0.05)
              + f"); {events:.1f} playback events a second")
        wakes = {k: v / (t1 - t0) for k, v in woke.items()}
        print("    wake-ups a second: " + ", ".join(
            f"{k} {v:.0f}" for k, v in sorted(wakes.items(), key=lambda kv: -kv[1]) if v >= 0.5))
        return page

    def minimised(yes):
        if yes:
            run("xdotool", "windowminimize", "--sync", window)
        else:
            run("xdotool", "windowactivate", "--sync", window)
        time.sleep(1.5)

    playing = session.script("return window.__voices.length;")
    pages["16 voices"] = cpu(f"16 {'loud ' if loud else ''}voices on Monitor Speakers, CABLE Input and Stream Out "
                             f"({playing} playing, {meters} pads lit), window shown")
    minimised(True)
    cpu("16 voices, window minimised")
    # One voice, its pad's meter and the sidebar's moving.
    session.invoke("transport", {"action": "stop-all"})
    minimised(False)
    wait_until(lambda: session.script("return window.__voices.length === 0;"), 10, "no voice playing")
    session.invoke("play", {"id": sounds[1]["id"], "layer": True})
    wait_until(lambda: session.script("return window.__voices.length;") == 1, 30, "one voice")
    # After the stop of sixteen and the window shown again, as at rest.
    pages["1 voice"] = cpu("1 voice on the three devices, window shown", REST_SETTLE)
    session.invoke("transport", {"action": "stop-all"})
    time.sleep(2.0)
    minimised(True)
    cpu("at rest (nothing playing, routes open), window minimised", REST_SETTLE)
    minimised(False)
    cpu("at rest, window shown", REST_SETTLE)
    if mic:
        session.invoke("set_routing", {"config": {"voice": "CABLE Input", "obs": "Stream Out", "mic": "Test Microphone",
                                                  "monitor": "Monitor Speakers"}})
        time.sleep(2.0)
        cpu("at rest with the microphone routed to CABLE Input, window shown", REST_SETTLE)
    session.invoke("set_routing", {"config": {"voice": "", "obs": "", "mic": "", "monitor": ""}})
    time.sleep(2.0)
    cpu("at rest, no route, window shown", REST_SETTLE)
    minimised(True)
    cpu("at rest, no route, window minimised", REST_SETTLE)
    minimised(False)
    session.invoke("close_main", {"quit": False})
    time.sleep(1.5)
    cpu("at rest, no route, window hidden in the tray", REST_SETTLE)
finally:
    running[0] = False
    try:
        os.kill(int(open(os.path.join(home, "pid")).read()), 9)
    except (OSError, ValueError):
        pass
    driver.stop()

if floor:
    # The floor under the page's cost, with the program gone, taken as its
    # cases were: the window's process and the web processes under it.
    window = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "measure_floor.py")])
    try:
        time.sleep(5.0)
        procs = tree(window.pid)
        before, t0 = {p: ticks(p) for p in procs}, time.monotonic()
        time.sleep(cpu_seconds)
        after, t1 = {p: ticks(p) for p in procs}, time.monotonic()
        share = {p: (after[p] - before[p]) / hz / (t1 - t0) * 100 for p in procs}
        web = sum(v for p, v in share.items() if p != str(window.pid))
        floor_share = sum(share.values())
        print(f"floor over {cpu_seconds} s, a bare WebKitGTK window changing one text node ten times a second: "
              f"{floor_share:.1f} % of one core (web process {web:.1f} %, window {share[str(window.pid)]:.1f} %)")
        if floor_share > 0:
            print("page against the floor: " + ", ".join(f"{name} {value / floor_share:.1f} times"
                                                         for name, value in pages.items()))
    finally:
        window.terminate()
        window.wait()