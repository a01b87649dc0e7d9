#!/usr/bin/env python3
"""Bad input through plumora-driver, as a hostile page or an unlucky user gives
it: requests the JSON reader refuses, special files where sounds or imports are
expected, a library whose ids are paths, an import killed part way, a full disk."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import uuid

from plumora_test import driver
from plumora_test.driver import Driver, base_library, make_data_dir, sound, write_tone

NOT_REGULAR = "Not a regular file."


class BadInputTest(unittest.TestCase):
    def data_dir(self, library, tones=()):
        d = make_data_dir(library, tones)
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def test_requests_the_reader_refuses_are_answered(self):
        d = self.data_dir(base_library())
        drv = Driver(d)
        nested = "[" * 200 + "]" * 200
        cases = [
            # (id, request text, a part of the answer)
            (1, '{"id":1,"command":"select_category","args":{"name":"\\ud800"}}', "hex escape"),
            # half of an emoji, as slice() cuts it and JSON.stringify writes it
            (2, '{"id":2,"command":"edit_category","args":{"name":"ab\\ud83c","color":"#123456"}}',
             "hex escape"),
            (3, '{"id":3,"command":"save_playlist","args":{"playlist":' + nested + '}}', "recursion limit exceeded"),
            (4, '{"args":{"id":"\\udfff"},"id":4,"window":"main","command":"play"}', "lone leading surrogate"),
        ]
        for request_id, line, part in cases:
            drv.send_line(line)
            reply = drv.wait_for(lambda m, i=request_id: m.get("id") == i)
            self.assertIn("err", reply, line)
            self.assertIn(part, reply["err"], line)
        # Nothing was changed by them, and the driver goes on answering.
        self.assertEqual(drv.call("library")["ok"]["categories"], [])
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)

    def test_special_files_are_refused_before_a_byte_is_read(self):
        fifo_id, link_id, good = str(uuid.uuid4()), str(uuid.uuid4()), str(uuid.uuid4())
        lib = base_library()
        lib["sounds"] = [sound(fifo_id, "Fifo"), sound(link_id, "Link"), sound(good, "Good")]
        d = self.data_dir(lib, [(good, 4800)])
        sounds = os.path.join(d, "sounds")
        os.mkfifo(os.path.join(sounds, fifo_id + ".wav"))
        os.symlink(os.path.join(sounds, fifo_id + ".wav"), os.path.join(sounds, link_id + ".wav"))
        dropped = os.path.join(d, "dropped.wav")
        os.mkfifo(dropped)
        picked = os.path.join(d, "picked.mp3")
        os.mkfifo(picked)
        drv = Driver(d)
        # More waveform requests than the blocking pool has threads.
        for _ in range(13):
            for sound_id in (fifo_id, link_id):
                self.assertEqual(drv.call("waveform", {"id": sound_id})["err"], NOT_REGULAR)
        self.assertEqual(drv.call("play", {"id": fifo_id})["err"], NOT_REGULAR)
        self.assertIn("ok", drv.call("waveform", {"id": good}))
        self.assertEqual(drv.call("play", {"id": good}), {"id": drv.next_id, "ok": None})

        drv.send({"drop": [dropped]})
        error = drv.wait_for(lambda m: m.get("event") == "audio-error")
        self.assertEqual(error["payload"], dropped + ": " + NOT_REGULAR)
        rid = drv.request("choose_files")
        drv.send({"pick": [picked]})
        self.assertEqual(drv.wait_for(lambda m: m.get("id") == rid)["err"], picked + ": " + NOT_REGULAR)
        self.assertEqual(len(drv.call("library")["ok"]["sounds"]), 3)
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)

    def test_a_sound_id_never_leads_out_of_the_sounds_folder(self):
        d = self.data_dir(base_library())
        victim_dir = os.path.join(d, "x")
        os.makedirs(victim_dir)
        victim = os.path.join(victim_dir, "victim")
        write_tone(victim + ".wav", 4800)
        ids = ["../x/victim", victim, "..", ".", ""]
        lib = base_library()
        lib["sounds"] = [sound(i, "Sound %d" % n) for n, i in enumerate(ids)]
        with open(os.path.join(d, "library.json"), "w") as f:
            json.dump(lib, f)
        drv = Driver(d)
        for sound_id in ids:
            self.assertEqual(drv.call("waveform", {"id": sound_id})["err"], "Sound not found.", sound_id)
            self.assertEqual(drv.call("play", {"id": sound_id})["err"], "Sound not found.", sound_id)
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        self.assertTrue(os.path.exists(victim + ".wav"))

    def test_a_killed_import_leaves_nothing_behind_after_the_next_start(self):
        d = self.data_dir(base_library())
        sounds = os.path.join(d, "sounds")
        big = os.path.join(d, "big.wav")
        write_tone(big, 48000 * 300)  # about 55 MB
        for delay in (0.005, 0.02, 0.05):
            drv = Driver(d)
            drv.send({"drop": [big]})
            time.sleep(delay)
            drv.kill()
        # A leftover of an earlier crash, and files that are not ours to remove.
        leftover = os.path.join(sounds, ".import-%s.part" % uuid.uuid4())
        open(leftover, "wb").close()
        keep = [os.path.join(sounds, name) for name in ("notes.txt", ".import-not-a-uuid.part")]
        for path in keep:
            open(path, "wb").close()
        drv = Driver(d)
        named = {s["id"] + ".wav" for s in drv.call("library")["ok"]["sounds"]}
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        left = set(os.listdir(sounds)) - {os.path.basename(p) for p in keep}
        self.assertEqual(left, named)
        for path in keep:
            self.assertTrue(os.path.exists(path), path)

    def test_an_import_onto_a_full_disk_gives_the_real_cause(self):
        mount = tempfile.mkdtemp(prefix="plumora-full-")
        self.addCleanup(os.rmdir, mount)
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount], capture_output=True)
        if made.returncode != 0:
            if os.environ.get("CI"):
                self.fail("a small tmpfs could not be mounted: " + made.stderr.decode())
            self.skipTest("mounting a small tmpfs needs root")
        self.addCleanup(subprocess.run, ["umount", mount])
        d = os.path.join(mount, "data")
        os.makedirs(os.path.join(d, "sounds"))
        with open(os.path.join(d, "library.json"), "w") as f:
            json.dump(base_library(), f)
        source = os.path.join(self.data_dir(base_library()), "two-megabytes.wav")
        write_tone(source, 48000 * 11)
        drv = Driver(d)
        rid = drv.request("choose_files")
        drv.send({"pick": [source]})
        reply = drv.wait_for(lambda m: m.get("id") == rid)
        self.assertEqual(reply.get("err"), source + ": No space left on device (os error 28)")
        self.assertEqual(drv.call("library")["ok"]["sounds"], [])
        code, _, err = drv.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(os.listdir(os.path.join(d, "sounds")), [])


if __name__ == "__main__":
    driver.main()
