#!/usr/bin/env python3
"""The overlay window on a display without a compositor: its board is drawn
without compositing over opaque black, so a page turn leaves nothing of the
page before it: where the ninth pad was, the panel shows."""

import json
import os
import subprocess
import uuid

from plumora_test.webdriver import (DrivenProgram, Program, main, painted, run, saved_sound, visible_window,
                                    wait_until, write_wav)

OVERLAY_TITLE = "Plumora Overlay"


def pixel(window, x, y):
    """One pixel of the window as the screen shows it, as "srgb(r,g,b)"."""
    capture = subprocess.run(["xwd", "-id", str(window), "-silent"], capture_output=True, timeout=60).stdout
    return subprocess.run(["convert", "xwd:-", "-format", f"%[pixel:p{{{x},{y}}}]", "info:"], input=capture,
                          capture_output=True, timeout=60).stdout.decode().strip()


class OverlayTest(DrivenProgram):
    def test_a_page_turn_leaves_nothing_of_the_page_before(self):
        program = Program("overlay")
        sounds = [saved_sound(str(uuid.uuid4()), f"Pad {i + 1}") for i in range(10)]
        os.makedirs(os.path.join(program.data, "sounds"))
        for sound in sounds:
            write_wav(os.path.join(program.data, "sounds", sound["id"] + ".wav"), 0.2, 440)
        with open(os.path.join(program.data, "library.json"), "w") as f:
            json.dump({"sounds": sounds, "categories": [], "settings": {"enabled": True, "key": "Backquote"}}, f)
        session = self.start(program)
        program.main_window()
        self.assertEqual(session.invoke("overlay", {"show": True}), {"ok": None})
        overlay = wait_until(lambda: visible_window(OVERLAY_TITLE, program.pid()), 30, "the overlay shown")
        wait_until(lambda: painted(overlay), 30, "the overlay's board painted")
        # The middle of the ninth pad (the grid's last row and column) and a
        # point of the panel's own ground above the heading.
        ninth, ground = (344, 215), (344, 5)
        self.assertNotEqual(pixel(overlay, *ninth), pixel(overlay, *ground), "the ninth pad is drawn")
        run("xdotool", "windowactivate", "--sync", overlay)
        run("xdotool", "key", "e")
        wait_until(lambda: pixel(overlay, *ninth) == pixel(overlay, *ground), 30,
                   "the panel where the ninth pad was, after the turn to the second page")


if __name__ == "__main__":
    main()
