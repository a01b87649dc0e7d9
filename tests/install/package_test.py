#!/usr/bin/env python3
"""The Debian package that scripts/package.sh made: what it holds, what lintian,
appstreamcli and desktop-file-validate say of it, and the program unpacked from
it (dpkg -x into a folder, nothing of the build tree beside it) started on the
test services: its window shows and a sound of a prepared library plays on
the default sink when its global hotkey is pressed.

    package_test.py PACKAGE_DIR WORK_DIR VERSION
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

from plumora_test.webdriver import (
    MAIN_TITLE, WORK, SinkFifo, painted, run, saved_sound, services_missing, stop_process, tone_level,
    visible_window, wait_until, write_wav)

# The work folder is the shared support's (its second argument).
PACKAGE_DIR = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
VERSION = sys.argv[3] if len(sys.argv) > 3 else ""
NAME = "plumora-soundboard"
APP_ID = "com.plumora.soundboard"
PROGRAM = "usr/bin/PlumoraSoundBoard"
HOTKEY = "F8"
TONE_HZ = 660.0
SOUND_ID = "6f1c2a7e-3b4d-4e5f-8a9b-0c1d2e3f4a5b"
# What the package must hold, besides its docs.
FILES = [PROGRAM, f"usr/share/applications/{APP_ID}.desktop", f"usr/share/metainfo/{APP_ID}.metainfo.xml",
         "usr/share/man/man1/PlumoraSoundBoard.1.gz", f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
         f"usr/share/doc/{NAME}/copyright", f"usr/share/doc/{NAME}/changelog.gz"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]


def command(*words, timeout=600):
    """(exit code, stdout and stderr together) of a command."""
    done = subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return done.returncode, done.stdout


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        arch = run("dpkg", "--print-architecture")
        cls.deb = os.path.join(PACKAGE_DIR, f"{NAME}_{VERSION}_{arch}.deb")
        if not os.path.isfile(cls.deb):
            raise AssertionError(f"no package {cls.deb}: {glob.glob(os.path.join(PACKAGE_DIR, '*'))}")
        shutil.rmtree(WORK, ignore_errors=True)
        cls.root = os.path.join(WORK, "unpacked")
        os.makedirs(cls.root)
        code, text = command("dpkg-deb", "-x", cls.deb, cls.root)
        if code:
            raise AssertionError(text)

    def test_it_holds_the_program_its_entry_icons_metainfo_and_manual(self):
        code, listing = command("dpkg-deb", "-c", self.deb)
        self.assertEqual(code, 0, listing)
        print(listing)
        entries = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            entries[path.removeprefix("./").split(" -> ")[0]] = (mode, owner)
        wanted = FILES + [f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES]
        for path in wanted:
            self.assertIn(path, entries)
        self.assertEqual(entries[PROGRAM], ("-rwxr-xr-x", "root/root"))
        self.assertEqual({owner for _, owner in entries.values()}, {"root/root"})
        for n in ICON_SIZES:
            size = run("identify", "-format", "%wx%h",
                       os.path.join(self.root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png"))
            self.assertEqual(size, f"{n}x{n}")

    def test_its_depends_are_the_shared_libraries_of_the_program(self):
        fields = {field: run("dpkg-deb", "-f", self.deb, field) for field in ("Package", "Version", "Depends")}
        self.assertEqual(fields["Package"], NAME)
        self.assertEqual(fields["Version"], VERSION)
        depends = {part.split("(")[0].strip() for part in fields["Depends"].split(",")}
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libpulse0", "libavformat59", "libxcb-xinput0",
                        "libc6"):
            self.assertIn(library, depends, fields["Depends"])
        self.assertEqual([d for d in depends if d.endswith("-dev")], [], "no development package")

    def test_lintian_finds_no_error(self):
        code, text = command("lintian", "--fail-on", "error", "--info", self.deb)
        print(text or "lintian: nothing to say")
        self.assertEqual(code, 0, text)
        self.assertNotIn("\nE: ", "\n" + text)

    def test_the_metainfo_and_the_desktop_entry_are_valid(self):
        code, text = command("appstreamcli", "validate", "--no-net",
                             os.path.join(self.root, f"usr/share/metainfo/{APP_ID}.metainfo.xml"))
        print(text)
        self.assertEqual(code, 0, text)
        code, text = command("desktop-file-validate",
                             os.path.join(self.root, f"usr/share/applications/{APP_ID}.desktop"))
        self.assertEqual((code, text), (0, ""))

    def test_the_unpacked_program_shows_its_window_and_plays_a_sound(self):
        missing = services_missing_here()
        if missing:
            self.fail("missing: " + ", ".join(missing) + " (run through scripts/with-services.sh)")
        program = os.path.join(self.root, PROGRAM)
        code, libraries = command("ldd", program)
        self.assertNotIn("not found", libraries)
        # A data folder with one sound whose global hotkey is F8.
        run_dir = os.path.join(WORK, "run")
        data = os.path.join(run_dir, "home", APP_ID)
        os.makedirs(os.path.join(data, "sounds"))
        write_wav(os.path.join(data, "sounds", f"{SOUND_ID}.wav"), 4.0, TONE_HZ, amplitude=0.5)
        with open(os.path.join(data, "library.json"), "w") as f:
            json.dump({"sounds": [saved_sound(SOUND_ID, "Tone", HOTKEY, 4.0)], "categories": [],
                       "settings": {"enabled": True, "key": "Backquote"}}, f)
        speakers = SinkFifo("default_speakers", keep=30)
        self.addCleanup(speakers.close)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(run_dir, "home"), NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        with open(os.path.join(run_dir, "stderr.txt"), "w") as err:
            # Started from a folder of its own: it finds its pages in itself.
            process = subprocess.Popen([program], cwd=run_dir, env=env, stdout=err, stderr=err)
        self.addCleanup(lambda: process.poll() is None and stop_process(process))

        def stderr():
            with open(os.path.join(run_dir, "stderr.txt")) as f:
                return f.read()
        def shown():
            if process.poll() is not None:
                raise AssertionError(f"the program ended with {process.returncode}")
            return visible_window(MAIN_TITLE, process.pid)
        try:
            window = wait_until(shown, 60, "the main window shown")
            # The main window, not the dialog of a failed start under the same title.
            geometry = dict(line.split("=", 1) for line in run("xdotool", "getwindowgeometry", "--shell",
                                                               window).splitlines() if "=" in line)
            self.assertTrue(int(geometry["WIDTH"]) >= 730 and int(geometry["HEIGHT"]) >= 520, geometry)
            wait_until(lambda: painted(window), 60, "the main window painted")
            shot = os.path.join(WORK, "main-window.png")
            capture = subprocess.run(["xwd", "-id", window, "-silent"], capture_output=True, timeout=60).stdout
            subprocess.run(["convert", "xwd:-", shot], input=capture, timeout=60)

            # The hotkey is heard once the program has installed it; pressed
            # again until the tone is there.
            def heard():
                run("xdotool", "key", HOTKEY)
                return wait_tone(speakers, 5)
            wait_until(heard, 60, "the sound on the default sink after its hotkey")
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=60), 0, stderr())
        except AssertionError as error:
            raise AssertionError(f"{error}\nprogram stderr:\n{stderr()}") from None


def wait_tone(sink, seconds):
    """True once 0.3 s of the sink carry the test tone, within `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        time.sleep(0.4)
        samples = sink.samples_since(start)
        if len(samples) > 4800 and tone_level(samples[:14400], TONE_HZ) > 0.02:
            return True
    return False


def services_missing_here():
    """The test services and tools, without the WebDriver the other program tests need."""
    missing = [m for m in services_missing() if m != "WebKitWebDriver" and not m.startswith("the program")]
    missing += [tool for tool in ("xwd", "convert", "identify") if not shutil.which(tool)]
    return missing


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
