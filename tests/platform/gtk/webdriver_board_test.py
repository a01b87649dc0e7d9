#!/usr/bin/env python3
"""The sound board and the sound editor in the real program: a pad click that
is heard on the default sink, the editor's waveform from the real peaks, a
saved name and trim, and a pad dragged onto a category tab by a real pointer."""

import json
import math
import os
import time

from plumora_test.webdriver import (
    MAIN_TITLE, WORK, DrivenProgram, Program, SinkFifo, main, painted, pointer_click, run, saved_sound, visible_windows,
    wait_until, write_wav)

HORN = "0b7e4a52-6c1d-4f3e-9a8b-1c2d3e4f5a6b"
BELL = "5d9c8b7a-3e2f-4a1b-8c7d-6e5f4a3b2c1d"
SECONDS = 4.0


def write_shaped_wav(path, seconds):
    """A 440 Hz tone whose loudness rises and falls, so that its peaks differ."""
    write_wav(path, seconds, frequency=440, amplitude=26000 / 32767,
              envelope=lambda played: 0.15 + 0.8 * abs(math.sin(math.pi * 1.5 * played)))


def record(sound_id, name, category=None):
    return saved_sound(sound_id, name, seconds=SECONDS, category=category)


def drag_with_pointer(session, window, source_css, target_css):
    """A real pointer drag: press, move past the threshold in small steps, release."""
    def centre(css):
        rect = session.rect(session.find(css))
        return int(rect["x"] + rect["width"] / 2), int(rect["y"] + rect["height"] / 2)

    (x0, y0), (x1, y1) = centre(source_css), centre(target_css)
    run("xdotool", "mousemove", "--window", window, str(x0), str(y0))
    run("xdotool", "mousedown", "1")
    steps = 12
    for i in range(1, steps + 1):
        run("xdotool", "mousemove", "--window", window,
            str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps))
        time.sleep(0.03)
    run("xdotool", "mouseup", "1")


class BoardTest(DrivenProgram):
    def saved_library(self, program):
        path = os.path.join(program.data, "library.json")
        with open(path) as f:
            return json.load(f)

    def sound_in(self, library, sound_id):
        return next(s for s in library["sounds"] if s["id"] == sound_id)

    def test_play_edit_save_and_drag_on_the_real_board(self):
        program = Program("board")
        os.makedirs(os.path.join(program.data, "sounds"))
        for sound_id in (HORN, BELL):
            write_shaped_wav(os.path.join(program.data, "sounds", sound_id + ".wav"), SECONDS)
        with open(os.path.join(program.data, "library.json"), "w") as f:
            json.dump({"sounds": [record(HORN, "Horn"), record(BELL, "Bell")],
                       "categories": ["Memes"], "category_colors": {"Memes": "#e0457b"},
                       "settings": {"enabled": True, "key": "Backquote"}}, f)
        session = self.start(program)
        window = program.main_window()
        pad = f'#cards .pad[data-sound="{HORN}"]'
        wait_until(lambda: session.script("return document.querySelectorAll('#cards .pad').length;") == 2,
                   30, "the two pads")

        # A click on the pad plays it: the playback event names it, the pad
        # lights up and the default sink hears it.
        session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.heard = [];"
            "hostBridge.listen('playback', (event) => { window.heard.push(...event.payload[1]); }).then(() => done(null));")
        speakers = SinkFifo("default_speakers")
        self.addCleanup(speakers.close)
        start = time.monotonic()
        pointer_click(session, window, pad)
        wait_until(lambda: HORN in session.script("return window.heard;"), 30, "a playback event with the pad's id")
        self.assertTrue(wait_until(lambda: session.script(
            f"return document.querySelector('{pad}').classList.contains('active');"), 30, "the pad active"))
        self.assertEqual(session.script("return lastPlayedId;"), HORN)
        speakers.wait_signal(start, 30, "non-silent samples on the default sink", level=0.05)
        self.assertEqual(session.invoke("transport", {"action": "stop-all"}), {"ok": None})

        # "…" opens the editor; its canvas shows the peaks of the real command.
        session.click(session.find(f"{pad} ~ .edit-sound"))
        wait_until(lambda: session.script("return byId('editor').open && views.editor.peaks().length > 0;"), 30, "the peaks drawn")
        direct = session.invoke("waveform", {"id": HORN})["ok"]
        self.assertGreater(len(direct), 100)
        self.assertEqual(session.script("return views.editor.peaks();"), direct)
        self.assertGreater(max(direct) - min(direct), 0.3, "the peaks differ from one another")
        # Each bar reaches as high as its peak: its middle row is drawn, the
        # rows 2 pixels above its top still show the ground or the band.
        columns = session.script(
            "const peaks = views.editor.peaks();"
            "const context = byId('waveform').getContext('2d');"
            "const data = context.getImageData(0, 0, 390, 64).data;"
            "const step = 390 / peaks.length;"
            "const at = (x, y) => { const i = (y * 390 + x) * 4; return [data[i], data[i + 1], data[i + 2]].join(); };"
            "const markers = [Number(byId('edit-start').value), Number(byId('edit-end').value)]"
            "  .map((t) => Math.min(388, t / soundById(arguments[0]).duration * 390));"
            "return peaks.map((peak, i) => {"
            "  const x = Math.floor(i * step + Math.max(1, step - 1) / 2);"
            "  if (markers.some((m) => x >= Math.floor(m) && x <= m + 2)) return null;"
            "  const top = 32 - Math.max(1, peak * 64 * 0.45);"
            "  return [at(x, 32), top >= 3 ? at(x, Math.floor(top) - 2) : null];"
            "}).filter(Boolean);", HORN)
        background = {"244,242,248", "231,221,252"}
        self.assertGreater(len(columns), 100)
        for i, (middle, above) in enumerate(columns):
            self.assertNotIn(middle, background, f"bar {i} is drawn")
            if above is not None:
                self.assertIn(above, background, f"bar {i} is no higher than its peak")

        # A new name and a trim reach library.json.
        name = session.find("#edit-name")
        session.command("POST", f"/element/{name}/clear", {})
        session.command("POST", f"/element/{name}/value", {"text": "  Big horn "})
        end = session.find("#edit-end")
        session.command("POST", f"/element/{end}/clear", {})
        session.command("POST", f"/element/{end}/value", {"text": "2.5"})
        session.click(session.find('#edit-form button[type="submit"]'))
        wait_until(lambda: not session.script("return byId('editor').open;"), 30, "the editor closed")
        saved = self.sound_in(self.saved_library(program), HORN)
        self.assertEqual((saved["name"], saved["start"], saved["end"]), ("Big horn", 0.0, 2.5))
        wait_until(lambda: session.script(f"return document.querySelector('{pad} .pad-duration').textContent;")
                   == "2.5s", 30, "the pad shows the trimmed length")

        # A real pointer drag of a pad onto the category tab moves it there.
        drag_with_pointer(session, window, f'#cards .pad[data-sound="{BELL}"]', '#categories .tab[data-category="Memes"]')
        wait_until(lambda: self.sound_in(self.saved_library(program), BELL)["category"] == "Memes", 30,
                   "the dragged sound in its new category")
        self.assertIsNone(self.sound_in(self.saved_library(program), HORN)["category"])
        # The click that ended the drag played nothing.
        self.assertEqual(session.script("return lastPlayedId;"), HORN)
        self.assertEqual(session.script("return byId('error').hidden;"), True, session.script(
            "return byId('error').textContent;"))
        self.assertTrue(program.running(), program.stderr())

    def test_a_confirmation_is_the_programs_own_dialog_in_its_theme(self):
        program = Program("confirm")
        os.makedirs(os.path.join(program.data, "sounds"))
        write_shaped_wav(os.path.join(program.data, "sounds", HORN + ".wav"), SECONDS)
        with open(os.path.join(program.data, "library.json"), "w") as f:
            json.dump({"sounds": [record(HORN, "Horn")], "categories": [], "dark": True, "language": "vi",
                       "settings": {"enabled": True, "key": "Backquote"}}, f)
        session = self.start(program)
        window = program.main_window()
        wait_until(lambda: session.script("return document.querySelectorAll('#cards .pad').length;") == 1,
                   30, "the pad")

        def ask():
            # The page's own confirmation, asked a turn later so that the
            # driver's call returns before the page waits for the answer.
            session.script("window.answer = undefined; setTimeout(() => {"
                           " window.answer = confirm(t('Delete “{name}” from your library?', { name: 'Horn' })); }, 0);")

            def dialog():
                others = [w for w in visible_windows(MAIN_TITLE, program.pid()) if w != window]
                return others[0] if others else ""
            return wait_until(dialog, 30, "a second window titled like the program")

        shown = ask()
        wait_until(lambda: painted(shown), 30, "the dialog painted")
        shot = os.path.join(WORK, "confirm-dialog-dark-vi.png")
        run("import", "-window", shown, shot)
        # The dark variant of the theme, as the page: its ground is dark.
        pixel = run("convert", shot, "-format", "%[fx:int(255*p{6,6}.intensity)]", "info:")
        self.assertLess(int(pixel), 100, f"the dialog's ground is dark ({pixel})")
        # Real key presses (the driver is left alone while the page waits:
        # it would answer the dialog itself).
        def press(key, dialog):
            run("xdotool", "windowactivate", "--sync", dialog)
            run("xdotool", "key", key)
            wait_until(lambda: dialog not in visible_windows(MAIN_TITLE, program.pid()), 30, "the dialog closed")

        press("Escape", shown)
        self.assertIs(session.script("return window.answer;"), False, "Escape answers no")
        press("Return", ask())
        self.assertIs(session.script("return window.answer;"), True, "Enter answers yes")
        self.assertTrue(program.running(), program.stderr())


if __name__ == "__main__":
    main()
