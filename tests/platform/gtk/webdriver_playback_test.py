#!/usr/bin/env python3
"""Playback in the real program: the overlay shown by its global key over
another program and played from the keyboard, a play queue started from the
Playlist view, and the transport's pause fading the sound out and back in;
what plays is read from the test sound server's default sink."""

import json
import os
import shutil
import subprocess
import time

from plumora_test.webdriver import (
    OVERLAY_TITLE, DrivenProgram, OtherClient, Program, QUIET, SinkFifo, WORK, in_shape, main, map_state, painted,
    run, saved_sound, visible_window, wait_until, window_shape, write_wav)

HORN = "5b0c7a2e-1d3f-4e5a-8b6c-7d8e9f0a1b2c"
BELL = "6c1d8b3f-2e4a-4f6b-9c7d-8e9f0a1b2c3d"
DRONE = "7d2e9c4a-3f5b-4a7c-8d8e-9f0a1b2c3d4e"


def prepare(program, opacity=0.9):
    sounds = os.path.join(program.data, "sounds")
    os.makedirs(sounds)
    records = []
    for sound_id, name, seconds in ((HORN, "Horn", 2.0), (BELL, "Bell", 2.0), (DRONE, "Drone", 12.0)):
        write_wav(os.path.join(sounds, sound_id + ".wav"), seconds)
        records.append(saved_sound(sound_id, name, seconds=seconds))
    with open(os.path.join(program.data, "library.json"), "w") as f:
        json.dump({"sounds": records, "categories": [],
                   "settings": {"enabled": True, "key": "Backquote", "opacity": opacity},
                   "transport_fade": {"play": 0.2, "pause": 0.8}}, f)


def stacking_order():
    """The root's children, top first (as xwininfo lists them)."""
    return [line.split()[0] for line in run("xwininfo", "-root", "-children").splitlines()
            if line.strip().startswith("0x")]


def page_text(session, element_id):
    return session.script("return document.getElementById(arguments[0]).textContent;", element_id)


class PlaybackTest(DrivenProgram):
    def meter(self):
        meter = SinkFifo("default_speakers")
        self.addCleanup(meter.close)
        return meter

    def test_overlay_key_over_another_program_then_a_pad_by_its_number(self):
        program = Program("overlay")
        prepare(program, opacity=0.75)
        meter = self.meter()
        session = self.start(program)
        program.main_window()
        other = OtherClient(560, 0, 900, 420)  # under the place of the overlay
        self.addCleanup(other.close)
        self.assertEqual(visible_window(OVERLAY_TITLE, program.pid()), "")

        # The global key while the other program has the focus shows the
        # overlay above it, with the focus, so that its keys reach the board.
        other.activate()
        run("xdotool", "key", "grave")
        overlay = wait_until(lambda: visible_window(OVERLAY_TITLE, program.pid()), 30, "the overlay shown by its key")
        self.assertEqual(map_state(overlay), "IsViewable")
        order = stacking_order()
        self.assertLess(order.index(hex(int(overlay))), order.index(hex(int(other.window))),
                        "the overlay is above the other program")
        wait_until(lambda: run("xdotool", "getwindowfocus") == str(int(overlay)), 30, "the overlay focused")
        # Nothing composites this display: the window is cut to the panel's
        # rounded corners, so the other program shows there instead of black.
        shape = wait_until(lambda: window_shape(overlay), 30, "the overlay's window shaped")
        width, height = 420, 292
        for corner in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
            self.assertFalse(in_shape(shape, *corner), f"the corner {corner} is cut away: {shape}")
        for edge in ((14, 0), (width // 2, 0), (0, 14), (width - 1, height // 2), (width // 2, height - 1),
                     (4, 4), (width - 5, height - 5)):
            self.assertTrue(in_shape(shape, *edge), f"{edge} is inside the panel: {shape}")
        if shutil.which("import"):
            wait_until(lambda: painted(overlay), 30, "the overlay's panel painted")
            path = os.path.join(WORK, "overlay-window-uncomposited.png")
            run("import", "-window", "root", "-crop", "560x360+690+0", path)
            print(f"screenshot {path}")

        # 1 plays the first pad; the overlay hides after the play.
        start = time.monotonic()
        run("xdotool", "key", "1")
        meter.wait_signal(start, 30, "the first pad playing on the default sink")
        wait_until(lambda: map_state(overlay) == "IsUnMapped", 30, "the overlay hidden after the play")
        voices = wait_until(lambda: session.script(
            "return document.getElementById('playing-track').textContent;"), 30, "the main window told")
        self.assertEqual(voices, "Horn")
        meter.wait_quiet(start, 30, "the two-second pad ended")

        if os.environ.get("PLUMORA_PICTURES"):
            self.pictures(session, overlay, os.environ["PLUMORA_PICTURES"])

    def pictures(self, session, overlay, folder):
        """The overlay over the other program, composited as a desktop shows
        it, for a person to look at (scripts/screenshots.sh)."""
        if not shutil.which("xcompmgr") or not shutil.which("import"):
            print("no xcompmgr or import: no pictures of the overlay window")
            return
        os.makedirs(folder, exist_ok=True)
        compositor = subprocess.Popen(["xcompmgr"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            for theme, dark in (("light", False), ("dark", True)):
                self.assertEqual(session.invoke("appearance", {"dark": dark}), {"ok": None})
                self.assertEqual(session.invoke("overlay", {"show": True}), {"ok": None})
                wait_until(lambda: map_state(overlay) == "IsViewable", 30, "the overlay shown")
                # Composited, the page's own edge is the window's shape.
                wait_until(lambda: window_shape(overlay) is None, 30, "the overlay unshaped under a compositor")
                time.sleep(1.5)
                geometry = run("xdotool", "getwindowgeometry", overlay)
                path = os.path.join(folder, f"overlay-window-{theme}.png")
                run("import", "-window", "root", "-crop", "560x360+690+0", path)
                print(f"screenshot {path} ({geometry.splitlines()[1:]})")
                self.assertEqual(session.invoke("overlay", {"show": False}), {"ok": None})
        finally:
            compositor.terminate()
            compositor.wait(timeout=10)

    def test_play_queue_from_the_playlist_view_and_pause_fading_out_and_in(self):
        program = Program("queue")
        prepare(program)
        meter = self.meter()
        session = self.start(program)
        program.main_window()

        # A queue of two sounds, started by the Playlist view's buttons.
        session.click(session.find('.view-button[data-view="playlist"]'))
        self.assertIs(session.script("return views.playlist.add(arguments[0]);", [HORN, BELL]), True)
        crossfade = session.find("#crossfade")
        session.command("POST", f"/element/{crossfade}/clear", {})
        session.command("POST", f"/element/{crossfade}/value", {"text": "0.5"})
        start = time.monotonic()
        session.click(session.find("#playlist-play"))
        seen = []

        def status_reaches(text):
            def check():
                shown = page_text(session, "playlist-status")
                if not seen or seen[-1] != shown:
                    seen.append(shown)
                return shown == text
            return check

        wait_until(status_reaches("Playing 1 of 2 · Horn"), 30, "the first track playing")
        meter.wait_signal(start, 30, "the queue playing on the default sink")
        wait_until(status_reaches("Playing 2 of 2 · Bell"), 30, "the second track playing")
        wait_until(status_reaches("Playlist stopped"), 30, "the queue finished")
        shown = [text for text in seen if text.startswith("Playing")]
        self.assertEqual(shown, ["Playing 1 of 2 · Horn", "Playing 2 of 2 · Bell"], seen)
        with open(os.path.join(program.data, "library.json")) as f:
            saved = json.load(f)["playlist"]
        self.assertEqual([saved["tracks"], saved["crossfade"]], [[HORN, BELL], 0.5])
        meter.wait_quiet(start, 30, "the queue ended")

        # The transport's pause fades the sound out; the second press brings it back.
        session.script("lastPlayedId = arguments[0];", DRONE)
        start = time.monotonic()
        session.click(session.find("#pause"))
        meter.wait_signal(start, 30, "the drone playing")
        wait_until(lambda: session.script("return document.getElementById('pause').title;") == "Pause", 30,
                   "the pause button offered")
        # The level once the play fade is long over: 300 ms of audio read
        # after the first 500 ms.
        steady = max(wait_until(lambda: (lambda peaks: len(peaks) >= 80 and peaks[-30:])(meter.since(start)),
                                30, "the drone's steady level"))
        start = time.monotonic()
        session.click(session.find("#pause"))
        meter.wait_quiet(start, 30, "the drone paused")
        fading = [peak for peak in meter.since(start) if 0.15 * steady < peak < 0.85 * steady]
        self.assertGreater(len(fading), 10, f"the signal fades out over the pause fade, not at once ({steady})")
        wait_until(lambda: page_text(session, "playing-state") == "Paused", 30, "the transport paused")
        self.assertEqual(session.script("return document.getElementById('pause').title;"), "Play")
        # The next 400 ms of audio read stay silent.
        paused_from = len(meter.since(start))
        later = wait_until(lambda: (lambda peaks: len(peaks) >= paused_from + 40 and peaks[paused_from:])(
            meter.since(start)), 30, "the sink read on while paused")
        self.assertLess(max(later), QUIET, "it stays silent while paused")

        start = time.monotonic()
        session.click(session.find("#pause"))
        meter.wait_signal(start, 30, "the drone resumed")
        wait_until(lambda: page_text(session, "playing-state") == "Playing", 30, "the transport playing again")
        wait_until(lambda: (lambda peaks: len(peaks) >= 30 and max(peaks[-30:]) > 0.85 * steady)(meter.since(start)),
                   30, "back at full level")

        start = time.monotonic()
        session.click(session.find("#stop-all"))
        meter.wait_quiet(start, 30, "everything stopped")


if __name__ == "__main__":
    main()
