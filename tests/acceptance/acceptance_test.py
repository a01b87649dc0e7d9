#!/usr/bin/env python3
"""The whole program as installed, used the way a new user uses it, in a desktop
session made of Debian's parts: the test's own Xvfb (its test services), Openbox, a session
D-Bus (dbus-run-session), an XEmbed tray (trayer) and the private PulseAudio with
its pipe sinks and test microphone.

The build is installed into a temporary prefix, its desktop entry validated, and
the program started from the entry's Exec line (found on PATH in the prefix) with
--automation added for WebKit's WebDriver. Everything else is driven from outside:
real pointer clicks and key presses (xdotool, XTEST), the window manager's close
request, the GTK file dialog typed into, the tray icon's menu. Each step checks
the page through WebDriver, keeps a screenshot in the work folder, and listens to
what the sinks received.

    acceptance_test.py PROGRAM WORK_DIR BUILD_DIR
"""

import base64
import ctypes
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest

# The WebDriver client and the program's X helpers are shared with the
# program's own WebDriver tests.
from plumora_test.webdriver import (
    OVERLAY_TITLE, DrivenProgram, Driver, Program, SinkFifo, WORK, XEvent, choose_in_tray_menu, feed_microphone,
    map_state, open_display, open_tray_menu, painted, pointer_click, run, services_missing, stop_process, tone_level,
    visible_window, wait_until, xlib)

BUILD = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else ""
RATE = 48000
SECONDS = 6.0
# The first sound is still playing when the second is layered over it,
# however long a busy machine takes between the two clicks.
LONG = {"Horn": 30.0}
# One tone per file, so that every sink's recording tells which sound it heard.
FIXTURES = [("Horn", "mp3", 440.0), ("Bell", "flac", 660.0), ("Chime", "wav", 880.0)]
MIC_HZ = 1000.0
# A tone's level (its amplitude, full scale 1) that counts as heard, and one
# that counts as silence: the files play at 0.5, under the master volume and
# the mix's headroom.
HEARD = 0.02
SILENT = 0.005
HOTKEY = "F8"
ENTRY = "share/applications/com.plumora.soundboard.desktop"


class Recorder(SinkFifo):
    """A sink's FIFO with two minutes of its left channel kept, and tone checks."""

    def __init__(self, sink):
        super().__init__(sink, keep=120)

    def heard(self, seconds):
        """The left channel of the next `seconds` heard (waiting for them)."""
        start = time.monotonic()
        want = int(RATE * seconds)
        got = wait_until(lambda: (lambda kept: len(kept) >= want and kept)(self.samples_since(start)), seconds,
                         f"{seconds} s of audio from the sink")
        return got[:want]

    def level(self, frequency, seconds=0.5):
        """The tone's level in the next `seconds` heard."""
        return tone_level(self.heard(seconds), frequency)

    def wait_tone(self, frequency, seconds, what, present=True):
        last = []

        def check():
            last[:] = [self.level(frequency, 0.3)]
            return (last[0] > HEARD) if present else (last[0] < SILENT)
        try:
            wait_until(check, seconds, what)
        except AssertionError as error:
            raise AssertionError(f"{error} (level {last}, {len(self.kept)} pieces heard)") from None

    stop = SinkFifo.close


def make_fixtures(folder):
    """An MP3, a FLAC and a WAV made by the ffmpeg tool, each its own tone."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for name, ext, hz in FIXTURES:
        path = os.path.join(folder, f"{name}.{ext}")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"aevalsrc=0.5*sin(2*PI*{hz}*t):d={LONG.get(name, SECONDS)}:s={RATE}",
                        "-ac", "2", path], check=True, timeout=60)
        paths.append(path)
    return paths


def exec_words(entry_path):
    """The entry's Exec command, split as a launcher splits it, field codes left out."""
    exec_line = None
    section = None
    with open(entry_path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and line.startswith("Exec="):
                exec_line = line[len("Exec="):]
    if not exec_line:
        raise AssertionError(f"no Exec line in {entry_path}")
    return [w for w in shlex.split(exec_line) if not (len(w) == 2 and w[0] == "%")]


class X:
    """The few Xlib calls the session checks need."""

    def __init__(self):
        self.x = xlib()
        self.display = open_display(self.x)
        self.root = self.x.XDefaultRootWindow(self.display)

    def atom(self, name):
        return self.x.XInternAtom(self.display, name.encode(), 0)

    def selection_owner(self, name):
        return self.x.XGetSelectionOwner(self.display, self.atom(name))

    def close_window(self, window):
        """_NET_CLOSE_WINDOW to the root: the window manager closes the window as
        its close button does (it sends the window WM_DELETE_WINDOW)."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = self.atom("_NET_CLOSE_WINDOW")
        event.xclient.format = 32
        event.xclient.data[0] = 0  # CurrentTime
        event.xclient.data[1] = 2  # from a pager or a user's tool
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        if not self.x.XSendEvent(self.display, self.root, 0, mask, ctypes.byref(event)):
            raise AssertionError("the close request could not be sent")
        self.x.XFlush(self.display)

    def close(self):
        self.x.XCloseDisplay(self.display)


def root_property(name):
    return run("xprop", "-root", name)


def stacking():
    """Client windows bottom to top, as the window manager stacks them."""
    text = root_property("_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in text.split("#", 1)[1].replace(",", " ").split()] if "#" in text else []


class InstalledProgram(Program):
    """The installed program started from its desktop entry's Exec line, with a
    data home that can outlive one start (a restart finds the same library)."""

    SHELL = ('home=$1 err=$2 pid_file=$3 code_file=$4 prefix=$5 session=$6; shift 6; '
             'cd "$session" && '
             'XDG_DATA_HOME="$home" XDG_CONFIG_HOME="$session/config" XDG_CACHE_HOME="$session/cache" '
             'XDG_DATA_DIRS="$prefix/share:/usr/local/share:/usr/share" PATH="$prefix/bin:$PATH" '
             'NO_AT_BRIDGE=1 PLUMORA_HARDWARE_ACCELERATION=always '
             '"$@" 2>"$err" & echo $! >"$pid_file"; wait $!; echo $? >"$code_file"')

    def __init__(self, name, home, prefix, command):
        super().__init__(name)
        self.name = name
        self.home = home
        self.data = os.path.join(home, "com.plumora.soundboard")
        os.makedirs(home, exist_ok=True)
        self.prefix = prefix
        self.command = command

    def capabilities(self):
        return {"webkitgtk:browserOptions": {
            "binary": "/bin/sh",
            "args": ["-c", self.SHELL, "sh", self.home, self.err, self.pid_file, self.code_file, self.prefix,
                     os.path.join(WORK, "session")] + self.command + ["--automation"]}}

    def library(self):
        with open(os.path.join(self.data, "library.json")) as f:
            return json.load(f)


class Desktop:
    """Openbox and the tray on the test display; the session bus is the one
    dbus-run-session gave this process."""

    def __init__(self):
        self.processes = []
        self.log = open(os.path.join(WORK, "session.log"), "w")
        self.x = X()
        self._start(["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in root_property("_NET_SUPPORTING_WM_CHECK"), 30, "the window manager")
        self._start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                     "--height", "32", "--SetDockType", "true", "--transparent", "false"])
        wait_until(lambda: self.x.selection_owner("_NET_SYSTEM_TRAY_S0"), 30, "the tray")

    def _start(self, command):
        self.processes.append(subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT))

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.x.close()
        self.log.close()


class Xterm:
    """Another X client with the focus, activated through the window manager."""

    def __init__(self):
        self.process = subprocess.Popen(["xterm", "-title", "Another program", "-geometry", "100x30+500+80"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_until(lambda: visible_window("Another program", self.process.pid), 30,
                                 "the xterm's window")

    def activate(self):
        run("xdotool", "windowactivate", "--sync", self.window)
        wait_until(lambda: run("xdotool", "getactivewindow") == self.window and
                   run("xdotool", "getwindowfocus") == self.window, 10, "the xterm focused")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class AcceptanceTest(DrivenProgram):
    def setUp(self):
        super().setUp()
        self.shots = 0

    def shot(self, session, name):
        """The page as WebDriver sees it, and the whole screen as the user does."""
        self.shots += 1
        base = os.path.join(WORK, f"{self.shots:02d}-{name}")
        if session is not None:
            with open(base + "-page.png", "wb") as f:
                f.write(base64.b64decode(session.command("GET", "/screenshot")))
        # xwd, as ImageMagick's import may grab the server while it reads the
        # screen, and a web process kept waiting on the server counts as hung.
        capture = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=60).stdout
        subprocess.run(["convert", "xwd:-", base + "-screen.png"], input=capture, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def restart(self, program):
        """A new start needs a new driver: one driver holds one session, and the
        one of the program that ended stays open."""
        self.driver.stop()
        self.driver = Driver(os.path.join(WORK, f"driver-{program.name}.log"))
        self.addCleanup(self.driver.stop)
        return self.start(program)

    def install(self):
        prefix = os.path.join(WORK, "prefix")
        shutil.rmtree(prefix, ignore_errors=True)
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        entry = os.path.join(prefix, ENTRY)
        for path in (entry, os.path.join(prefix, "bin", "PlumoraSoundBoard"),
                     os.path.join(prefix, "share/icons/hicolor/scalable/apps/com.plumora.soundboard.svg")):
            self.assertTrue(os.path.exists(path), f"installed: {path}")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""), "a valid desktop entry")
        return prefix, exec_words(entry)

    def listen(self, session):
        """The voices playing, as the page's playback events tell them."""
        session.async_script(
            "const done = arguments[arguments.length - 1]; window.__voices = [];"
            "hostBridge.listen('playback', (event) => { window.__voices = event.payload[1]; }).then(() => done(null));")

    def voices(self, session):
        return session.script("return window.__voices;")

    def pads(self, session):
        return session.script("return [...document.querySelectorAll('#cards .pad')].map((p) => p.dataset.sound);")

    def name_of(self, session, sound_id):
        return session.script("return soundById(arguments[0]).name;", sound_id)

    def test_a_new_user_from_install_to_quit(self):
        prefix, command = self.install()
        self.assertEqual(command[0], "PlumoraSoundBoard", "the entry runs the program found on PATH")
        os.makedirs(os.path.join(WORK, "session", "config"), exist_ok=True)
        files = make_fixtures(os.path.join(WORK, "fixtures"))
        desktop = Desktop()
        self.addCleanup(desktop.stop)
        monitor = Recorder("monitor_speakers")
        self.addCleanup(monitor.stop)
        cable = Recorder("cable_input")
        self.addCleanup(cable.stop)
        # The other sinks are read too, so that what plays there is dropped at once.
        self.others = {}
        for sink in ("default_speakers", "stream_out", "mic_feed"):
            self.others[sink] = Recorder(sink)
            self.addCleanup(self.others[sink].stop)
        home = os.path.join(WORK, "data-home")
        shutil.rmtree(home, ignore_errors=True)

        # ---- First start with an empty data folder.
        program = InstalledProgram("first", home, prefix, command)
        session = self.start(program)
        window = program.main_window()
        self.assertEqual(os.path.realpath(f"/proc/{program.pid()}/exe"),
                         os.path.realpath(os.path.join(prefix, "bin", "PlumoraSoundBoard")))
        self.listen(session)
        self.assertEqual(self.pads(session), [])
        time.sleep(1.0)
        self.assertFalse(os.path.exists(os.path.join(program.data, "library.json")),
                         "a first start writes no library")
        self.shot(session, "first-start")

        # ---- "+ Add audio": the file dialog, a path typed into it, once per file.
        for count, path in enumerate(files, 1):
            pointer_click(session, window, "#add")
            dialog = wait_until(lambda: next((w for w in run("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                             str(program.pid()), "--name", ".").split()
                                              if w and w != window), ""), 30, "the file dialog")
            run("xdotool", "windowactivate", "--sync", dialog)
            time.sleep(0.3)
            # Held as a person holds it: GTK's file chooser sends a release
            # that comes at once to the location entry it has just focused
            # and not yet realized, which prints a Gtk-CRITICAL.
            run("xdotool", "keydown", "ctrl+l")
            time.sleep(0.1)
            run("xdotool", "keyup", "ctrl+l")
            time.sleep(0.3)
            run("xdotool", "type", "--delay", "10", path)
            time.sleep(0.3)
            if count == 1:
                self.shot(None, "file-dialog")
            run("xdotool", "key", "Return")
            wait_until(lambda: len(self.pads(session)) == count, 60, f"pad {count} after the import")
        ids = self.pads(session)
        self.assertEqual([self.name_of(session, i) for i in ids], [name for name, _, _ in FIXTURES])
        saved = program.library()
        self.assertEqual([s["name"] for s in saved["sounds"]], [name for name, _, _ in FIXTURES])
        for sound in saved["sounds"]:
            self.assertAlmostEqual(sound["duration"], LONG.get(sound["name"], SECONDS), delta=0.1)
        self.shot(session, "three-pads")
        horn, bell, chime = ids
        horn_hz, bell_hz, chime_hz = (hz for _, _, hz in FIXTURES)

        # ---- The monitor device: "Monitor Speakers".
        session.click(session.find('.view-button[data-view="setup"]'))
        session.click(session.find('.setup-nav [data-setting="audio"]'))
        wait_until(lambda: session.script(
            "return [...document.getElementById('route-monitor').options].some((o) => o.value === 'Monitor Speakers');"),
            30, "the devices listed")
        self.choose(session, "#route-monitor", "Monitor Speakers")
        session.click(session.find('#routing-form button[type="submit"]'))
        wait_until(lambda: session.script("return document.getElementById('route-status').textContent;")
                   == "Routing applied", 60, "the routing applied")
        session.click(session.find('.view-button[data-view="sounds"]'))

        # ---- A click plays a pad on the monitor; Shift+click layers a second; Stop all.
        pointer_click(session, window, f'#cards .pad[data-sound="{horn}"]')
        wait_until(lambda: self.voices(session) == [horn], 30, "the first pad playing")
        monitor.wait_tone(horn_hz, 30, "the first sound on the monitor")
        run("xdotool", "keydown", "shift")
        pointer_click(session, window, f'#cards .pad[data-sound="{bell}"]')
        run("xdotool", "keyup", "shift")
        wait_until(lambda: sorted(self.voices(session)) == sorted([horn, bell]), 30, "two layered voices")
        monitor.wait_tone(bell_hz, 10, "the second sound layered on the monitor")
        monitor.wait_tone(horn_hz, 10, "the first sound going on under it")
        self.shot(session, "two-layered")
        pointer_click(session, window, "#stop-all")
        wait_until(lambda: self.voices(session) == [], 30, "no voice after Stop all")
        monitor.wait_tone(horn_hz, 10, "the first sound silenced", present=False)
        monitor.wait_tone(bell_hz, 10, "the second sound silenced", present=False)

        # ---- The editor: a trim and a captured hotkey, marked Global, saved.
        session.click(session.find(f'#cards .pad[data-sound="{chime}"] ~ .edit-sound'))
        wait_until(lambda: session.script("return byId('editor').open;"), 30, "the editor open")
        for css, value in (("#edit-start", "1"), ("#edit-end", "3.5")):
            field = session.find(css)
            session.command("POST", f"/element/{field}/clear", {})
            session.command("POST", f"/element/{field}/value", {"text": value})
        session.click(session.find("#capture-sound"))
        time.sleep(0.3)
        run("xdotool", "key", HOTKEY)
        wait_until(lambda: session.script("return byId('edit-hotkey').value;") == HOTKEY, 30, "the key captured")
        if not session.script("return byId('edit-hotkey-enabled').checked;"):
            session.click(session.find("#edit-hotkey-enabled"))
        self.shot(session, "editor")
        session.click(session.find('#edit-form button[type="submit"]'))
        wait_until(lambda: not session.script("return byId('editor').open;"), 30, "the editor closed on Save")
        saved = next(s for s in program.library()["sounds"] if s["id"] == chime)
        self.assertEqual([saved["start"], saved["end"], saved["hotkey"], saved["hotkey_enabled"]],
                         [1.0, 3.5, HOTKEY, True])

        # ---- The global hotkey while another X client has the focus: the trimmed clip.
        other = Xterm()
        self.addCleanup(other.close)
        other.activate()
        pressed = time.monotonic()
        run("xdotool", "key", HOTKEY)
        wait_until(lambda: self.voices(session) == [chime], 30, "the hotkey's sound playing")
        monitor.wait_tone(chime_hz, 30, "the hotkey's sound on the monitor")
        self.shot(None, "hotkey-over-xterm")
        wait_until(lambda: self.voices(session) == [], 30, "the trimmed clip ended")
        monitor.wait_tone(chime_hz, 30, "the trimmed clip gone from the monitor", present=False)
        # How much of the clip the monitor heard, counted in its samples (a
        # busy machine may spread them out, never add to them).
        played = sum(1 for value in monitor.samples_since(pressed) if abs(value) > 1e-4) / RATE
        self.assertGreater(played, 2.0, "the clip plays its 2.5 s trim")
        self.assertLess(played, 4.5, "the clip plays its 2.5 s trim, not the whole file")
        self.assertEqual(run("xdotool", "getwindowfocus"), other.window, "the xterm kept the focus")

        # ---- The overlay key over the other client; 2 plays the second pad and hides it.
        run("xdotool", "key", "grave")
        overlay = wait_until(lambda: visible_window(OVERLAY_TITLE, program.pid()), 30, "the overlay shown")
        wait_until(lambda: painted(overlay), 30, "the overlay's panel painted")
        self.shot(None, "overlay-over-xterm")

        def above():
            order = stacking()
            return int(overlay) in order and order.index(int(overlay)) > order.index(int(other.window))
        try:
            wait_until(above, 10, "the overlay stacked above the xterm")
        except AssertionError as error:
            raise AssertionError(f"{error}: {stacking()}, overlay {overlay}, xterm {other.window}") from None
        wait_until(lambda: run("xdotool", "getwindowfocus") == overlay, 30, "the overlay focused")
        run("xdotool", "key", "2")
        wait_until(lambda: self.voices(session) == [bell], 30, "the second pad playing from the overlay")
        wait_until(lambda: map_state(overlay) == "IsUnMapped", 30, "the overlay hidden after the play")
        monitor.wait_tone(bell_hz, 30, "the second sound on the monitor")
        session.invoke("transport", {"action": "stop-all"})
        wait_until(lambda: self.voices(session) == [], 30, "stopped")
        other.close()

        # ---- Voice chat to the cable with the microphone: mix plus tone there, the mix alone on the monitor.
        run("xdotool", "windowactivate", "--sync", window)
        session.click(session.find('.view-button[data-view="setup"]'))
        session.click(session.find('.setup-nav [data-setting="audio"]'))
        self.choose(session, "#route-voice", "CABLE Input")
        self.choose(session, "#route-mic", "Test Microphone")
        session.click(session.find('#routing-form button[type="submit"]'))
        routing = {"voice": "CABLE Input", "obs": "", "mic": "Test Microphone", "monitor": "Monitor Speakers"}
        wait_until(lambda: program.library()["routing"] == routing, 60, "the routing saved")
        self.assertEqual(session.script("return document.getElementById('route-status').textContent;"),
                         "Routing applied")
        self.shot(session, "routing")
        feeder = feed_microphone(MIC_HZ)
        self.addCleanup(lambda: (feeder.kill(), feeder.wait()))
        cable.wait_tone(MIC_HZ, 30, "the microphone on the cable")
        session.click(session.find('.view-button[data-view="sounds"]'))
        pointer_click(session, window, f'#cards .pad[data-sound="{horn}"]')
        cable.wait_tone(horn_hz, 30, "the mix on the cable")
        cable.wait_tone(MIC_HZ, 10, "the microphone staying in the cable's mix")
        # 0.8 s of the monitor in which the mix is heard and the microphone is not.
        wait_until(lambda: (lambda heard: tone_level(heard, horn_hz) > HEARD and tone_level(heard, MIC_HZ) < SILENT)(
            monitor.heard(0.8)), 30, "the monitor hearing the mix without the microphone")
        pointer_click(session, window, "#stop-all")
        wait_until(lambda: self.voices(session) == [], 30, "stopped")
        feeder.kill()
        feeder.wait()

        # ---- A play queue of the three sounds with a crossfade, through to its end.
        for sound_id in ids:
            run("xdotool", "keydown", "ctrl")
            pointer_click(session, window, f'#cards .pad[data-sound="{sound_id}"]')
            run("xdotool", "keyup", "ctrl")
        wait_until(lambda: session.script("return views.board.selection().length;") == 3, 30, "three pads marked")
        session.click(session.find("#bulk-playlist"))
        wait_until(lambda: not session.script("return byId('playlist').hidden;"), 30, "the playlist view")
        crossfade = session.find("#crossfade")
        session.command("POST", f"/element/{crossfade}/clear", {})
        session.command("POST", f"/element/{crossfade}/value", {"text": "1"})
        self.shot(session, "queue")
        # Every text the status line shows is kept by the page itself: a
        # short track's line may come and go between two looks from here.
        session.script("""
            window.statusesShown = [];
            const line = byId('playlist-status');
            new MutationObserver(() => {
              if (statusesShown[statusesShown.length - 1] !== line.textContent) statusesShown.push(line.textContent);
            }).observe(line, { childList: true, characterData: true, subtree: true });
            return true;""")
        start = time.monotonic()
        session.click(session.find("#playlist-play"))

        def status(text):
            return lambda: text in session.script("return statusesShown;")
        for n, (name, _, _) in enumerate(FIXTURES, 1):
            wait_until(status(f"Playing {n} of 3 · {name}"), 30, f"track {n} playing")
        wait_until(status("Playlist stopped"), 30, "the queue finished")
        seen = session.script("return statusesShown;")
        monitor.wait_tone(chime_hz, 30, "the queue's last sound gone from the monitor", present=False)
        self.assertEqual([t for t in seen if t.startswith("Playing")],
                         [f"Playing {n} of 3 · {name}" for n, (name, _, _) in enumerate(FIXTURES, 1)], seen)
        self.assertEqual(program.library()["playlist"]["tracks"], ids)
        self.assert_queue_heard(monitor.samples_since(start), [horn_hz, bell_hz, chime_hz])

        # ---- Minimised, the global hotkey still plays and the page takes no
        # playback event; restored, it is brought up to date at once.
        session.async_script(
            "const done = arguments[arguments.length - 1]; window.__playbacks = 0;"
            "hostBridge.listen('playback', () => { window.__playbacks += 1; }).then(() => done(null));")
        run("xdotool", "windowminimize", "--sync", window)
        wait_until(lambda: session.script("return document.hidden;"), 30, "the page hidden with the window minimised")
        before = session.script("return window.__playbacks;")
        run("xdotool", "key", HOTKEY)
        monitor.wait_tone(chime_hz, 30, "the hotkey's sound while minimised")
        monitor.wait_tone(chime_hz, 30, "the hotkey's sound ended", present=False)
        self.assertEqual(session.script("return window.__playbacks;"), before, "no playback event while minimised")
        self.shot(None, "minimised")
        run("xdotool", "windowactivate", "--sync", window)
        wait_until(lambda: not session.script("return document.hidden;"), 30, "the page shown again")
        wait_until(lambda: session.script("return window.__playbacks;") > before, 30,
                   "the last playback state delivered on restoring")
        self.assertEqual(self.voices(session), [])
        self.shot(session, "restored")

        # ---- The close button: the close dialog; "OK, got it" hides to the tray.
        desktop.x.close_window(window)
        wait_until(lambda: session.script("return byId('close-dialog').open;"), 30, "the close dialog")
        self.shot(session, "close-dialog")
        pointer_click(session, window, "#close-to-tray")
        wait_until(lambda: map_state(window) == "IsUnMapped", 30, "the window hidden")
        self.assertTrue(program.running())
        # The tray icon's menu: "Open Plumora" shows the window again.
        self.tray_menu("Open Plumora", 1)
        wait_until(lambda: map_state(window) == "IsViewable", 30, "the window shown from the tray")
        self.shot(session, "shown-from-tray")
        # ... and "Quit" ends the program.
        self.tray_menu("Quit", 4)
        self.assertEqual(program.exit_code(60), 0, program.stderr())

        # ---- A restart shows the same library.
        program = InstalledProgram("restart", home, prefix, command)
        session = self.restart(program)
        window = program.main_window()
        wait_until(lambda: self.pads(session) == ids, 30, "the same three pads")
        self.assertEqual([self.name_of(session, i) for i in ids], [name for name, _, _ in FIXTURES])
        self.shot(session, "restart")

        # ---- SIGKILL during a burst of saves; the next start finds a committed library.
        # Four chains of saves, each sent as soon as the one before is answered,
        # until the program is killed in the middle of them.
        session.script(
            "window.__saved = 0; window.__sent = 0; const base = soundById(arguments[0]);"
            "const next = () => { const i = ++window.__sent;"
            "  hostBridge.invoke('save_sound', { sound: { ...base, name: 'Horn ' + i } })"
            "    .then(() => { window.__saved = Math.max(window.__saved, i); next(); }, () => {}); };"
            "for (let c = 0; c < 4; c++) next();", horn)
        wait_until(lambda: session.script("return window.__saved;") >= 20, 30, "saves going on")
        time.sleep(0.3)
        answered = session.script("return window.__saved;")
        os.kill(program.pid(), signal.SIGKILL)
        program.exit_code(30)
        library = program.library()  # parses
        self.assertEqual([s["id"] for s in library["sounds"]], ids)
        name = library["sounds"][0]["name"]
        self.assertRegex(name, r"^Horn \d+$", "a committed save")
        self.assertGreaterEqual(int(name.split()[1]), answered, "no answered save is lost")
        self.assertEqual(library["sounds"][2]["hotkey"], HOTKEY)
        print(f"killed after {answered} answered saves; the library holds '{name}'")
        program = InstalledProgram("after-kill", home, prefix, command)
        session = self.restart(program)
        program.main_window()
        wait_until(lambda: self.pads(session) == ids, 30, "the three pads after the kill")
        self.assertEqual(self.name_of(session, horn), name)
        self.shot(session, "after-kill")

    def choose(self, session, css, value):
        session.script(
            "const [css, value] = arguments; const select = document.querySelector(css);"
            "select.value = value; select.dispatchEvent(new Event('change', { bubbles: true }));", css, value)

    def assert_queue_heard(self, samples, tones):
        """Each sound in turn, with a stretch where one fades into the next."""
        window = RATE // 4
        present = []
        for at in range(0, len(samples) - window, window):
            piece = samples[at:at + window]
            present.append(tuple(tone_level(piece, hz) > HEARD for hz in tones))
        firsts = [next((i for i, p in enumerate(present) if p[k]), None) for k in range(len(tones))]
        self.assertNotIn(None, firsts, f"every sound of the queue heard: {present}")
        self.assertEqual(firsts, sorted(firsts), "in queue order")
        for k in range(len(tones) - 1):
            self.assertTrue(any(p[k] and p[k + 1] for p in present), f"sound {k + 1} crossfades into {k + 2}")

    def tray_menu(self, item, position):
        """The tray icon's menu, opened by a click, and the item chosen."""
        open_tray_menu()
        self.shot(None, f"tray-menu-{item.lower().replace(' ', '-')}")
        choose_in_tray_menu(position)


def session_missing():
    missing = services_missing()
    missing += [tool for tool in ("openbox", "trayer", "dbus-run-session", "desktop-file-validate", "xterm",
                                  "ffmpeg", "pacat", "xprop", "xwd", "convert", "cmake") if not shutil.which(tool)]
    if not os.path.isdir(BUILD):
        missing.append(f"the build folder ({BUILD or 'no path given'})")
    return missing


if __name__ == "__main__":
    missing = session_missing()
    if missing:
        print("missing: " + ", ".join(missing) + " (run through scripts/test.sh)")
        # 77: skipped, except in CI, where a missing service is a failure.
        sys.exit(1 if os.environ.get("CI") else 77)
    if os.environ.get("PLUMORA_ACCEPTANCE_BUS") != "1":
        # The session's own bus, for the program and the tray alike.
        os.environ["PLUMORA_ACCEPTANCE_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
    unittest.main(argv=[sys.argv[0], "-v"])
