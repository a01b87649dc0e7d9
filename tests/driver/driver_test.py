#!/usr/bin/env python3
"""Drives plumora-driver as a black box through its pipes: a scripted play
session, a long session of commands, SIGKILL during commits, set-up failure."""

import json
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time
import uuid

from plumora_test import driver
from plumora_test.driver import TIMEOUT, Driver, FolderCase, base_library, make_data_dir, read_float_wav, sound, write_tone


class DriverTest(FolderCase):

    def data_dir(self, library, tones=()):
        d = make_data_dir(library, tones)
        self.dirs.append(d)
        return d

    def test_scripted_play_session_is_heard_on_speakers(self):
        tone = str(uuid.uuid4())
        lib = base_library()
        lib["sounds"] = [sound(tone, "Tone"), sound(str(uuid.uuid4()), "Other")]
        d = self.data_dir(lib, [(tone, 24000)])
        rec = os.path.join(d, "rec")
        drv = Driver(d, "--record", rec)

        reply = drv.call("library")
        self.assertEqual(reply["ok"]["sounds"][0]["id"], tone)
        self.assertEqual(drv.call("nope"), {"id": drv.next_id, "err": "Command nope not found"})
        self.assertEqual(drv.call("audio_devices")["ok"], [["Speakers"], []])
        self.assertEqual(drv.call("play", {"id": tone}), {"id": drv.next_id, "ok": None})
        self.assertIn("err", drv.call("play", {}))  # arguments are checked
        drv.send({"advance": 9600})
        self.assertEqual(drv.wait_for(lambda m: "advanced" in m), {"advanced": 9600})
        drv.send({"focus": "main", "focused": True})
        drv.send({"advance": 480})
        drv.wait_for(lambda m: "advanced" in m)
        # The status thread reports on its own time; under load it may come
        # after the frames were advanced.
        heard = lambda m: m.get("event") == "playback" and tone in json.dumps(m["payload"])  # noqa: E731
        if not any(heard(e) for e in drv.events):
            drv.wait_for(heard)

        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        playback = drv.events_named("playback")
        self.assertTrue(playback, "no playback event")
        self.assertTrue(all(e["to"] == "all" for e in playback))
        self.assertTrue(any(tone in json.dumps(e["payload"]) for e in playback), playback)

        channels, samples = read_float_wav(os.path.join(rec, "Speakers.wav"))
        self.assertEqual(channels, 2)
        self.assertEqual(len(samples), (9600 + 480) * 2)
        self.assertGreater(sum(abs(s) for s in samples), 100.0)

    def test_close_with_quit_exits_with_its_code(self):
        d = self.data_dir(base_library())
        drv = Driver(d)
        drv.request("close_main", {"quit": True})
        msg = drv.wait_for(lambda m: "exit" in m)
        code, _, err = drv.finish()
        self.assertEqual(code, msg["exit"], err)

    def test_a_few_thousand_commands_are_answered(self):
        lib = base_library()
        lib["sounds"] = [sound(str(uuid.uuid4()), "Sound %d" % i, "Board") for i in range(1000)]
        lib["categories"] = ["Board"]
        d = self.data_dir(lib)
        drv = Driver(d)
        commit_times = []
        answered = 0
        for i in range(3000):
            kind = i % 3
            if kind == 0:
                started = time.perf_counter()
                reply = drv.call("appearance", {"dark": i % 2 == 0})
                commit_times.append(time.perf_counter() - started)
                self.assertEqual(reply["ok"], None)
            elif kind == 1:
                reply = drv.call("startup_error")
                self.assertIn("ok", reply)
            else:
                reply = drv.call("no_such_command_%d" % i)
                self.assertEqual(reply["err"], "Command no_such_command_%d not found" % i)
            answered += 1
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(answered, 3000)
        with open(os.path.join(d, "library.json")) as f:
            saved = json.load(f)
        self.assertEqual(len(saved["sounds"]), 1000)
        self.assertEqual(saved["dark"], (2999 // 3 * 3) % 2 == 0)
        print("median commit time, library of 1000 sounds: %.2f ms over %d commits"
              % (statistics.median(commit_times) * 1000, len(commit_times)), flush=True)

    def test_sigkill_during_commits_leaves_a_committed_library(self):
        rng = random.Random(int(os.environ.get("PLUMORA_SEED", "0")) or None)
        lib = base_library()
        name = "Cat-%06d" % 0
        lib["sounds"] = [sound(str(uuid.uuid4()), "S%d" % i, name) for i in range(50)]
        lib["categories"] = [name]
        lib["category_colors"] = {name: "#ff8800"}
        d = self.data_dir(lib)
        path = os.path.join(d, "library.json")
        step = 0
        total_commits = 0
        for _ in range(8):
            with open(path) as f:
                before = json.load(f)
            current = before["categories"][0]
            step = int(current.split("-")[1])
            drv = Driver(d)
            for k in range(step, step + 120):
                drv.request("edit_category", {"previous": "Cat-%06d" % k,
                                              "name": "Cat-%06d" % (k + 1)})
            # Killed at a random point among the commits: once that many
            # have been announced.
            kill_after = rng.randint(1, 119)
            drv.wait_for_events("library", kill_after)
            drv.kill()
            drv.drain()
            seen = [e["payload"] for e in drv.events_named("library")]
            self.assertGreaterEqual(len(seen), kill_after)
            total_commits += len(seen)
            # What may be on disk: the library before this run, any library
            # it announced, or the one committed but killed before its event.
            last = seen[-1] if seen else before
            last_name = last["categories"][0]
            following = json.loads(json.dumps(last).replace(
                last_name, "Cat-%06d" % (int(last_name.split("-")[1]) + 1)))
            with open(path) as f:
                text = f.read()
            on_disk = json.loads(text)  # always parses
            self.assertIn(on_disk, [before, *seen, following],
                          "library.json is none of the committed libraries")
        print("commits across the killed runs: %d" % total_commits, flush=True)

    def test_files_dropped_just_before_the_end_of_input_are_imported(self):
        d = self.data_dir(base_library())
        src = tempfile.mkdtemp(prefix="plumora-drop-")
        self.dirs.append(src)
        wav = os.path.join(src, "tone.wav")
        write_tone(wav, 4800)
        dropped, names = [wav], ["tone"]
        if os.environ.get("PLUMORA_DRIVER_DECODES") == "1" and shutil.which("ffmpeg"):
            # Formats other than WAV go through the program's decoder.
            mp3 = os.path.join(src, "song.mp3")
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=0.25", mp3], check=True, timeout=TIMEOUT)
            dropped.append(mp3)
            names.append("song")
        drv = Driver(d)
        drv.call("library")
        drv.send({"drop": dropped})
        code, _, err = drv.finish()  # the imports run on their own thread meanwhile
        self.assertEqual(code, 0, err)
        self.assertEqual(drv.events_named("audio-error"), [])
        with open(os.path.join(d, "library.json")) as f:
            saved = json.load(f)
        self.assertEqual(sorted(s["name"] for s in saved["sounds"]), sorted(names))
        for s in saved["sounds"]:
            self.assertTrue(os.path.exists(os.path.join(d, "sounds", s["id"] + ".wav")))

    def test_a_library_file_of_zero_bytes_fails_set_up(self):
        d = tempfile.mkdtemp(prefix="plumora-driver-")
        self.dirs.append(d)
        open(os.path.join(d, "library.json"), "w").close()
        proc = subprocess.run([driver.DRIVER, "--data-dir", d], input=b"", capture_output=True,
                              timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        self.assertIn("EOF while parsing", proc.stderr.decode())


if __name__ == "__main__":
    driver.main()
