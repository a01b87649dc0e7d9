#!/usr/bin/env python3
"""The driver ended from outside: killed while it saves and imports, and sent
SIGTERM as at logout. Nothing imported may be split between library.json and
sounds/, and nothing that is not the program's own may ever be removed."""

import json
import os
import random
import re
import signal
import tempfile
import uuid

from plumora_test import driver as driver_test
from plumora_test.driver import Driver, FolderCase, base_library, make_data_dir, write_tone

UUID_WAV = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.wav$")
# Files of the user's in sounds/: none is of the importer's naming.
USER_FILES = ["notes.txt", ".import-notmine.part", "my own.wav"]


class InterruptedTest(FolderCase):

    def temp_dir(self, prefix):
        d = tempfile.mkdtemp(prefix=prefix)
        self.dirs.append(d)
        return d

    def test_kills_during_saves_and_imports_split_no_import(self):
        rng = random.Random(int(os.environ.get("PLUMORA_SEED", "0")) or None)
        d = make_data_dir(base_library())
        self.dirs.append(d)
        sounds = os.path.join(d, "sounds")
        for name in USER_FILES:
            with open(os.path.join(sounds, name), "wb") as f:
                f.write(b"the user's own")
        src = self.temp_dir("plumora-sources-")
        tones = []
        for i in range(4):
            path = os.path.join(src, "tone%d.wav" % i)
            write_tone(path, 48000 * (2 + i))  # 0.4 to 1 MB each: imports take a while
            tones.append(path)
        announced = set()  # sounds whose import was committed before a kill
        for run in range(40):
            drv = Driver(d)
            drv.call("library")
            drv.events.clear()
            for k in range(3):
                drv.send({"drop": rng.sample(tones, 2)})
                drv.request("appearance", {"dark": (run + k) % 2 == 0})
                drv.request("board_crossfade", {"seconds": rng.uniform(0, 5)})
            # Killed at a random point among the run's twelve commits (six
            # saves, an import of each of six files).
            drv.wait_for_events("library", rng.randint(1, 12))
            drv.kill()
            drv.drain()
            announced.update(s["id"] for e in drv.events_named("library") for s in e["payload"]["sounds"])

        # The next start settles what the kills left.
        drv = Driver(d)
        drv.call("library")
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        with open(os.path.join(d, "library.json")) as f:
            library = json.load(f)  # always parses
        ids = {s["id"] for s in library["sounds"]}
        names = set(os.listdir(sounds))
        for name in USER_FILES:
            self.assertIn(name, names, "a file of the user's was removed")
        wavs = {n for n in names if UUID_WAV.match(n)}
        self.assertEqual(wavs, {i + ".wav" for i in ids}, "referenced and present differ")
        self.assertEqual(sorted(names - wavs - set(USER_FILES)), [], "leftovers of imports")
        self.assertLessEqual(announced, ids, "a committed import was lost")
        self.assertGreater(len(ids), 0, "no import ever finished; the kills came too soon")
        print("sounds kept across 40 killed runs: %d" % len(ids), flush=True)

    def test_sigterm_during_saves_ends_with_code_0_after_the_save(self):
        lib = base_library()
        lib["sounds"] = [driver_test.sound(str(uuid.uuid4()), "S%d" % i) for i in range(1000)]
        d = make_data_dir(lib)
        self.dirs.append(d)
        drv = Driver(d)
        drv.call("library")
        for k in range(200):
            drv.request("board_crossfade", {"seconds": k / 100})
        drv.wait_for(lambda m: m.get("event") == "library")
        drv.proc.send_signal(signal.SIGTERM)
        code = drv.proc.wait(timeout=driver_test.TIMEOUT)
        drv.reader.join(timeout=driver_test.TIMEOUT)
        announced = drv.events_named("library")[-1]["payload"]
        exit_line = None
        while not drv.lines.empty():
            msg = drv.lines.get_nowait()
            if msg and msg.get("event") == "library":
                announced = msg["payload"]
            if msg and "exit" in msg:
                exit_line = msg
        drv.close_pipes()
        self.assertEqual(code, 0)
        self.assertEqual(exit_line, {"exit": 0})
        with open(os.path.join(d, "library.json")) as f:
            on_disk = json.load(f)
        # The commit under way when the signal came was finished, and no
        # later one was begun.
        self.assertEqual(on_disk, announced)
        self.assertNotEqual(on_disk["board_crossfade"], 1.0)


    def test_a_file_cut_short_while_it_plays_ends_its_voice_and_is_named(self):
        tone = str(uuid.uuid4())
        lib = base_library()
        lib["sounds"] = [driver_test.sound(tone, "Long tone", duration=10.0)]
        d = make_data_dir(lib, [(tone, 48000 * 10)])  # 1.9 MB
        self.dirs.append(d)
        drv = Driver(d)
        self.assertEqual(drv.call("play", {"id": tone}), {"id": drv.next_id, "ok": None})
        drv.send({"advance": 4800})
        drv.wait_for(lambda m: "advanced" in m)
        # Another program cuts the file down to its first 32 KiB.
        os.truncate(os.path.join(d, "sounds", tone + ".wav"), 32768)
        drv.send({"advance": 48000})
        drv.wait_for(lambda m: "advanced" in m)
        named = lambda m: m.get("event") == "audio-error" and "Long tone" in m["payload"]  # noqa: E731
        if not any(named(e) for e in drv.events):
            drv.wait_for(named)
        # The voice has gone; the program still answers, and the sound's next
        # play is the WAV reader's.
        ended = lambda m: m.get("event") == "playback" and m["payload"][1] == []  # noqa: E731
        if not any(ended(e) for e in drv.events[-3:]):
            drv.wait_for(ended)
        self.assertEqual(drv.call("play", {"id": tone}),
                         {"id": drv.next_id, "err": "Invalid WAV file."})
        self.assertEqual(drv.call("library")["ok"]["sounds"][0]["id"], tone)
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        errors = [e["payload"] for e in drv.events_named("audio-error")]
        self.assertEqual(errors,
                         ['"Long tone" stopped: its sound file was cut short while it played.'])


if __name__ == "__main__":
    driver_test.main()
