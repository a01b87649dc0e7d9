#!/usr/bin/env python3
"""Two starts on one data folder: the second runs no core of its own, shows
the first copy's main window (where it was) and ends with code 0; the first
copy's edits are all kept. A page hidden in the tray takes no playback and is
current the moment it is shown again."""

import json
import os
import signal
import subprocess
import time

from plumora_test.webdriver import (MAIN_TITLE, PROGRAM, STUCK, WORK, DrivenProgram, Program, main, map_state,
                                    run, saved_sound, visible_window, wait_until, where_it_waits,
                                    write_wav)


def geometry(window):
    """The window's place on the screen, as xdotool reports it."""
    for line in run("xdotool", "getwindowgeometry", window).splitlines():
        if "Position:" in line:
            return line.split(":", 1)[1].split("(")[0].strip()
    return ""


class InstanceTest(DrivenProgram):
    def second_start(self, program):
        env = dict(os.environ, XDG_DATA_HOME=program.home, NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        return subprocess.run([PROGRAM], env=env, capture_output=True, timeout=60)

    def test_a_second_start_shows_the_first_window_and_ends(self):
        program = Program("two-starts")
        session = self.start(program)
        window = program.main_window()
        self.assertEqual(session.invoke("appearance", {"dark": True}), {"ok": None})

        # Moved by the user, then hidden to the tray.
        run("xdotool", "windowmove", "--sync", window, "120", "90")
        place = wait_until(lambda: geometry(window) if geometry(window).startswith("120,") else None,
                           10, "the window moved")
        self.assertEqual(session.invoke("close_main", {"quit": False}), {"ok": None})
        wait_until(lambda: map_state(window) == "IsUnMapped", 30, "the main window hidden")

        second = self.second_start(program)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        wait_until(lambda: map_state(window) == "IsViewable", 30, "the main window shown again")
        self.assertEqual(geometry(window), place, "shown again elsewhere than it was hidden")
        self.assertTrue(program.running(), "the first copy ended")

        # The first copy still runs its core alone; its edit is on disk.
        self.assertEqual(session.invoke("board_crossfade", {"seconds": 2.5}), {"ok": None})
        with open(os.path.join(program.data, "library.json")) as f:
            saved = json.load(f)
        self.assertIs(saved["dark"], True)
        self.assertEqual(saved["board_crossfade"], 2.5)
        self.assertNotIn("Gdk-CRITICAL", program.stderr())

    def test_the_page_hidden_in_the_tray_takes_no_playback_and_is_current_once_shown(self):
        program = Program("held-events")
        os.makedirs(os.path.join(program.data, "sounds"))
        loop = "5b1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f"
        write_wav(os.path.join(program.data, "sounds", loop + ".wav"), 2.0)
        with open(os.path.join(program.data, "library.json"), "w") as f:
            json.dump({"sounds": [saved_sound(loop, "Loop", looping=True)], "categories": [],
                       "settings": {"enabled": True, "key": "Backquote"}}, f)
        session = self.start(program)
        window = program.main_window()
        session.async_script(
            "const done = arguments[arguments.length - 1]; window.__seen = [];"
            "hostBridge.listen('playback', (event) => { window.__seen.push(event.payload[1]); })"
            ".then(() => done(null));")
        self.assertEqual(session.invoke("close_main", {"quit": False}), {"ok": None})
        wait_until(lambda: map_state(window) == "IsUnMapped", 30, "the main window hidden")
        session.script("window.__seen = [];")
        self.assertEqual(session.invoke("play", {"id": loop}), {"ok": None})
        time.sleep(1.0)  # about ten reports of the looping sound
        self.assertEqual(session.script("return window.__seen;"), [], "playback reached the hidden page")

        second = self.second_start(program)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        seen = wait_until(lambda: session.script("return window.__seen;"), 30, "playback once shown")
        self.assertEqual(seen[0], [loop], "the page shown again did not start from what plays")
        session.invoke("transport", {"action": "stop-all"})

    def test_a_second_start_that_cannot_reach_the_first_says_why(self):
        # The folder's lock held by a process that is not the program.
        program = Program("unreachable")
        os.makedirs(program.data)
        # In a group of its own, without the test's output: flock's sleep goes
        # with it, and nothing keeps the test runner's pipe open.
        holder = subprocess.Popen(["flock", "--exclusive", program.data, "sleep", "600"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(lambda: (os.killpg(holder.pid, signal.SIGKILL), holder.wait()))
        wait_until(lambda: subprocess.run(["flock", "--nonblock", program.data, "true"]).returncode != 0,
                   10, "the folder locked")
        env = dict(os.environ, XDG_DATA_HOME=program.home, NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        proc = subprocess.Popen([PROGRAM], env=env, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        dialog = wait_until(lambda: visible_window(MAIN_TITLE, proc.pid), 60, "the dialog")
        run("import", "-window", dialog, os.path.join(WORK, "second-start-unreachable.png"))
        # The person presses Return on the dialog's Close button, as on the
        # start-up failure dialogs of the first-start tests, and presses it
        # again while the dialog stays: on a loaded display, a close request
        # and a Return sent just after the dialog was mapped were each seen
        # left unanswered, the dialog's loop idle.
        # Where a press still goes astray, the next one is sent to the
        # dialog itself.
        err = None
        deadline = time.monotonic() + STUCK
        presses = (["windowfocus", "--sync", dialog, "key", "Return"], ["key", "--window", dialog, "Return"])
        tries = 0
        while err is None and time.monotonic() < deadline:
            subprocess.run(["xdotool", *presses[tries % 2]], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
            tries += 1
            try:
                _, err = proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if err is None:
            now = visible_window(MAIN_TITLE, proc.pid) or "none"
            self.fail(f"closing the dialog did not end the program (the dialog {dialog} "
                      f"{map_state(dialog) or 'gone'}, a dialog window now {now}, "
                      f"the focus on {run('xdotool', 'getwindowfocus')}):\n" + where_it_waits(proc.pid))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("is already running on " + program.data, err.decode())
        self.assertEqual(os.listdir(program.data), [], "the folder was touched")


if __name__ == "__main__":
    main()
