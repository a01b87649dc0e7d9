#!/usr/bin/env python3
"""The page frame in the real program: replies, events, views, the close
dialog and a start with an unknown saved hotkey."""

import json
import os
import time

from plumora_test.webdriver import (
    DrivenProgram, Program, UNKNOWN_KEY, main, map_state, open_close_dialog, pointer_click, run,
    saved_sound, wait_until, write_wav)

class FrameTest(DrivenProgram):
    def test_page_requests_events_views_and_close_to_tray(self):
        program = Program("drive")
        session = self.start(program)
        window = program.main_window()

        # Replies: a value, null, and a message for a name the dispatcher does not know.
        library = session.invoke("library")["ok"]
        self.assertEqual(library["sounds"], [])
        self.assertEqual(library["language"], "en")
        self.assertEqual(library["settings"]["key"], "Backquote")
        self.assertEqual(session.invoke("startup_error"), {"ok": None})
        self.assertEqual(session.invoke("no_such_command"), {"error": "Command no_such_command not found"})
        self.assertFalse(os.path.exists(os.path.join(program.data, "library.json")))

        # A change the page asks for comes back as the library event, to a
        # listener of the test and to the page's own one.
        result = session.async_script(
            "const done = arguments[arguments.length - 1];"
            "const result = {};"
            "const finish = () => { if ('reply' in result && 'event' in result) done(result); };"
            "hostBridge.listen('library', (event) => { result.event = event.payload; finish(); })"
            "  .then(() => hostBridge.invoke('appearance', { dark: true }))"
            "  .then((value) => { result.reply = value; finish(); },"
            "        (error) => done({ error: String(error) }));")
        self.assertNotIn("error", result)
        self.assertIsNone(result["reply"])
        self.assertIs(result["event"]["dark"], True)
        self.assertTrue(wait_until(lambda: session.script(
            "return document.documentElement.classList.contains('dark');"), 30, "the dark theme"))
        with open(os.path.join(program.data, "library.json")) as f:
            self.assertIs(json.load(f)["dark"], True)

        # The views by their buttons; the settings view asks for the devices of
        # the sound server and lists them.
        session.click(session.find('.view-button[data-view="playlist"]'))
        self.assertEqual(session.script(
            "return ['sounds', 'playlist', 'setup'].map((v) => document.getElementById(v).hidden);"),
            [True, False, True])
        session.click(session.find('.view-button[data-view="setup"]'))
        self.assertEqual(session.script(
            "return document.querySelector('.view-button.current').dataset.view;"), "setup")
        voice = wait_until(lambda: session.script(
            "return [...document.getElementById('route-voice').options].map((o) => o.value).filter(Boolean);"),
            30, "the output devices listed")
        self.assertIn("CABLE Input", voice)
        mic = session.script(
            "return [...document.getElementById('route-mic').options].map((o) => o.value);")
        self.assertIn("Test Microphone", mic)

        # Closing asks first; "OK, got it" hides the window and the program runs on.
        self.assertEqual(map_state(window), "IsViewable")
        open_close_dialog(session, window)
        pointer_click(session, window, "#close-to-tray")
        wait_until(lambda: map_state(window) == "IsUnMapped", 60, "the main window hidden")
        self.assertFalse(session.script("return document.getElementById('close-dialog').open;"))
        time.sleep(1)
        self.assertTrue(program.running(), program.stderr())

    def test_unknown_saved_hotkey_starts_with_the_start_up_message(self):
        program = Program("unknown-hotkey")
        os.makedirs(os.path.join(program.data, "sounds"))
        mystery = "3f2b6c1e-8a4d-4e2b-9c1a-5d6e7f809a1b"
        horn = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f"
        for sound_id in (mystery, horn):
            write_wav(os.path.join(program.data, "sounds", sound_id + ".wav"), 2.0)
        saved = json.dumps({
            "sounds": [saved_sound(mystery, "Mystery", "Ctrl+Foo"), saved_sound(horn, "Horn", "F9")],
            "categories": [], "settings": {"enabled": True, "key": "Backquote"}})
        library_path = os.path.join(program.data, "library.json")
        with open(library_path, "w") as f:
            f.write(saved)

        session = self.start(program)
        window = program.main_window()
        self.assertTrue(program.running(), program.stderr())
        self.assertEqual(session.invoke("startup_error"), {"ok": UNKNOWN_KEY})
        self.assertEqual(session.invoke("startup_error"), {"ok": UNKNOWN_KEY}, "asked twice, the same answer")
        shown = wait_until(lambda: session.script(
            "const line = document.getElementById('error');"
            "return !line.hidden && line.textContent;"), 60, "the start-up message shown")
        self.assertEqual(shown, UNKNOWN_KEY)

        # The other saved hotkey is in force: F9 (global) plays its sound.
        # Pressed once the subscription is in force.
        session.async_script(
            "const done = arguments[0];"
            "window.__voices = [];"
            "hostBridge.listen('playback', (event) => {"
            "  if (event.payload[1].length) window.__voices = event.payload[1]; }).then(() => done(null));")
        run("xdotool", "key", "F9")
        voices = wait_until(lambda: session.script("return window.__voices;"), 60, "F9 playing its sound")
        self.assertEqual(voices, [horn])

        # "No, quit the app." ends the program with exit code 0; nothing changed.
        open_close_dialog(session, window)
        pointer_click(session, window, "#quit-app")
        self.assertEqual(program.exit_code(60), 0, program.stderr())
        with open(library_path) as f:
            self.assertEqual(f.read(), saved)



if __name__ == "__main__":
    main()
