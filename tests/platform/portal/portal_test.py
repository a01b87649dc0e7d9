#!/usr/bin/env python3
"""The real program in a Wayland session without a compositor: Xvfb stands in
for the XWayland display, WAYLAND_DISPLAY names a socket of the test's own
that nobody may open, and the session bus is a private dbus-daemon. On it
Debian's xdg-desktop-portal frontend serves org.freedesktop.portal.GlobalShortcuts
over the test backend of tests/support/shortcuts_portal.py, found through a
.portal file in XDG_DESKTOP_PORTAL_DIR; the backend's control object records
what was bound and fires a shortcut the way a desktop does when its trigger
is pressed.

    portal_test.py PROGRAM WORK_DIR
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import time
import unittest

from plumora_test.webdriver import (OVERLAY_TITLE, PROGRAM, SIGNAL, WORK, DrivenProgram, OtherClient, Program,
                                    SinkFifo, main, map_state, run, saved_sound, stop_process, visible_window,
                                    wait_until, write_wav)

HERE = os.path.dirname(os.path.abspath(__file__))
BACKEND = os.path.join(HERE, "..", "..", "support", "shortcuts_portal.py")
FRONTEND = "/usr/libexec/xdg-desktop-portal"
# Debian's Python, which has the D-Bus and GLib bindings the backend uses.
SYSTEM_PYTHON = "/usr/bin/python3"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.plumoratest"
DESKTOP = "plumoratest"
NOTICE = ("Global hotkeys work only while a Plumora window or another X11 program has the focus: "
          "this desktop offers no global shortcuts portal.")
HORN = "5b0c7a2e-1d3f-4e5a-8b6c-7d8e9f0a1b2c"
BELL = "6c1d8b3f-2e4a-4f6b-9c7d-8e9f0a1b2c3d"

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

PORTAL_FILE = f"""[portal]
DBusName={BACKEND_NAME}
Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;
UseIn={DESKTOP}
"""


def prepare(program):
    """Horn on Ctrl+Shift+1 and Bell on F9, only Horn's global; the overlay key
    Backquote global; stop-all on Ctrl+Alt+S, global."""
    sounds = os.path.join(program.data, "sounds")
    os.makedirs(sounds)
    for sound_id in (HORN, BELL):
        write_wav(os.path.join(sounds, sound_id + ".wav"), 2.0)
    records = [saved_sound(HORN, "Horn", "Ctrl+Shift+1"),
               saved_sound(BELL, "Bell", "F9", hotkey_enabled=False)]
    with open(os.path.join(program.data, "library.json"), "w") as f:
        json.dump({"sounds": records, "categories": [],
                   "settings": {"enabled": True, "key": "Backquote"},
                   "app_hotkeys": {"stop-all": {"key": "Ctrl+Alt+S", "enabled": True}}}, f)


class WaylandProgram(Program):
    """The program with the session's environment: the private bus and the
    Wayland variables come from the test's own environment."""

    SHELL = ('XDG_DATA_HOME="$1" NO_AT_BRIDGE=1 PLUMORA_HARDWARE_ACCELERATION=always '
             '"$0" --automation 2>"$2" & echo $! >"$3"; wait $!; echo $? >"$4"')


class Session_:
    """A desktop session's pieces: the Wayland socket nobody serves, the
    private session bus, and (when asked) the portal frontend over the test
    backend."""

    def __init__(self, folder, portal, refuse=False):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folder = folder
        self.processes = []
        runtime = os.path.join(folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        # A socket that listens but never answers: a program that opened it
        # as its Wayland display would hang, and the test sees the attempt.
        self.wayland = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.wayland.bind(os.path.join(runtime, "wayland-plumora-test"))
        self.wayland.listen(8)
        self.wayland.setblocking(False)

        bus_dir = os.path.join(folder, "bus")
        os.makedirs(bus_dir)
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=bus_dir))
        bus = self.start("dbus-daemon", ["dbus-daemon", "--nofork", "--config-file=" + config,
                                         "--print-address=1"], stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address, "XDG_RUNTIME_DIR": runtime,
                    "WAYLAND_DISPLAY": "wayland-plumora-test", "XDG_SESSION_TYPE": "wayland",
                    "XDG_CURRENT_DESKTOP": DESKTOP}
        self.saved = {name: os.environ.get(name) for name in list(self.env) + ["GDK_BACKEND"]}
        os.environ.update(self.env)
        os.environ.pop("GDK_BACKEND", None)

        if portal:
            portals = os.path.join(folder, "portals")
            os.makedirs(portals)
            with open(os.path.join(portals, DESKTOP + ".portal"), "w") as f:
                f.write(PORTAL_FILE)
            self.start("backend", [SYSTEM_PYTHON, BACKEND, BACKEND_NAME] + (["refuse"] if refuse else []))
            wait_until(lambda: self.has_owner(BACKEND_NAME), 30, "the test backend on the bus")
            self.start("frontend", [FRONTEND, "--verbose"],
                       env=dict(os.environ, XDG_DESKTOP_PORTAL_DIR=portals))
            wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), 30, "the portal frontend")

    def start(self, name, command, **options):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        options.setdefault("stdout", log)
        process = subprocess.Popen(command, stderr=log, **options)
        self.processes.append((process, log))
        return process

    def has_owner(self, name):
        return "boolean true" in self.send("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.NameHasOwner", "string:" + name)

    def send(self, dest, path, method, *args):
        return subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=" + dest, path,
                               method, *args], capture_output=True, text=True, env=os.environ).stdout

    def control(self, method, *args):
        return self.send(BACKEND_NAME, "/org/plumora/test", "org.plumora.test.Shortcuts." + method, *args).strip()

    def bound(self):
        """Every BindShortcuts call so far: [(session, {id: (description, trigger)})]."""
        return [(b["session"], {sid: (desc, trigger) for sid, desc, trigger in b["shortcuts"]})
                for b in json.loads(self.control("Bound") or "[]")]

    def press(self, trigger):
        return self.control("Press", "string:" + trigger).endswith("true")

    def sessions(self):
        return [word for word in self.control("Sessions").split() if word.startswith("/")]

    def wayland_opened(self):
        try:
            connection, _ = self.wayland.accept()
        except BlockingIOError:
            return False
        connection.close()
        return True

    def stop(self):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        for process, log in reversed(self.processes):
            if process.stdout:
                process.stdout.close()
            stop_process(process)
            log.close()
        self.wayland.close()


class PortalTest(DrivenProgram):
    def setUp(self):
        # The driver starts in each test, once the session's environment is set.
        pass

    def session(self, name, portal, refuse=False):
        desktop = Session_(os.path.join(WORK, name + "-session"), portal, refuse)
        self.addCleanup(desktop.stop)
        return desktop

    def program(self, name):
        program = WaylandProgram(name)
        prepare(program)
        session = self.start(program)
        program.main_window()
        session.script(
            "window.__hotkeys = [];"
            "hostBridge.listen('app-hotkey', (event) => window.__hotkeys.push(event.payload));")
        return program, session

    def test_global_shortcuts_through_the_portal(self):
        desktop = self.session("portal", portal=True)
        speakers = SinkFifo("default_speakers")
        self.addCleanup(speakers.close)
        # The driver (and through it the program) starts with the session's environment.
        DrivenProgram.setUp(self)
        program, session = self.program("portal")

        # One shortcut per global binding, each with its trigger and description.
        first = wait_until(desktop.bound, 30, "the shortcuts bound")
        self.assertEqual(len(first), 1)
        self.assertEqual(first[0][1], {
            "Backquote": ("Show or hide the overlay", "grave"),
            "Ctrl+Shift+1": ("Horn", "CTRL+SHIFT+1"),
            "Ctrl+Alt+S": ("Stop all", "CTRL+ALT+s"),
        })
        self.assertEqual(desktop.sessions(), [first[0][0]])
        self.assertEqual(session.script("return document.getElementById('error').textContent;"), "")

        # The desktop fires the sound's shortcut while another X client has the focus.
        other = OtherClient()
        self.addCleanup(other.close)
        other.activate()
        start = time.monotonic()
        self.assertTrue(desktop.press("CTRL+SHIFT+1"))
        speakers.wait_signal(start, 30, "Horn playing on the speakers")
        self.assertEqual(wait_until(lambda: session.script(
            "return document.getElementById('playing-track').textContent;"), 30, "the main window told"), "Horn")
        speakers.wait_quiet(start, 30, "the two-second sound ended")

        # The overlay key shows the overlay; the app hotkey reaches the page.
        self.assertTrue(desktop.press("grave"))
        overlay = wait_until(lambda: visible_window(OVERLAY_TITLE, program.pid()), 30, "the overlay shown by its shortcut")
        self.assertEqual(map_state(overlay), "IsViewable")
        self.assertEqual(session.invoke("overlay", {"show": False}), {"ok": None})
        self.assertTrue(desktop.press("CTRL+ALT+s"))
        wait_until(lambda: session.script("return window.__hotkeys.length > 0;"), 30, "the app hotkey fired")
        self.assertEqual(session.script("return window.__hotkeys;"), ["stop-all"])

        # A text field of the focused main window: no shortcut fires.
        other._set(other.root, b"_NET_ACTIVE_WINDOW", 33, int(program.main_window()))  # WINDOW
        other.x.XSync(other.display, 0)
        self.assertEqual(session.invoke("hotkey_editing", {"enabled": True}), {"ok": None})
        start = time.monotonic()
        for trigger in ("CTRL+SHIFT+1", "grave", "CTRL+ALT+s"):
            self.assertTrue(desktop.press(trigger))
        time.sleep(1.5)
        self.assertEqual(session.script("return window.__hotkeys;"), ["stop-all"])
        self.assertEqual(visible_window(OVERLAY_TITLE, program.pid()), "")
        self.assertFalse(any(peak > SIGNAL for peak in speakers.since(start)), "nothing played")
        self.assertEqual(session.invoke("hotkey_editing", {"enabled": False}), {"ok": None})
        self.assertTrue(desktop.press("CTRL+ALT+s"))
        wait_until(lambda: len(session.script("return window.__hotkeys;")) == 2, 30, "the app hotkey again")

        # With the main window in front, a binding that is not global comes
        # from the X11 keys; a key the portal holds fires only through it.
        start = time.monotonic()
        run("xdotool", "key", "F9")
        speakers.wait_signal(start, 30, "Bell played by its X11 key")
        speakers.wait_quiet(start, 30, "Bell ended")
        run("xdotool", "key", "ctrl+alt+s")
        time.sleep(1)
        self.assertEqual(len(session.script("return window.__hotkeys;")), 2, "the X11 key of a portal shortcut")

        # A hotkey edit: the bound set follows it, in a session of its own.
        self.assertEqual(session.invoke("app_hotkey", {"action": "stop-all",
                                                       "binding": {"key": "Ctrl+Alt+X", "enabled": True}}),
                         {"ok": None})
        second = wait_until(lambda: desktop.bound()[1:], 30, "the shortcuts bound again")
        self.assertEqual(second[-1][1], {
            "Backquote": ("Show or hide the overlay", "grave"),
            "Ctrl+Shift+1": ("Horn", "CTRL+SHIFT+1"),
            "Ctrl+Alt+X": ("Stop all", "CTRL+ALT+x"),
        })
        wait_until(lambda: desktop.sessions() == [second[-1][0]], 30, "the old session closed")
        self.assertNotEqual(second[-1][0], first[0][0])
        self.assertFalse(desktop.press("CTRL+ALT+s"))
        self.assertTrue(desktop.press("CTRL+ALT+x"))
        wait_until(lambda: len(session.script("return window.__hotkeys;")) == 3, 30, "the new app hotkey")

        self.assertFalse(desktop.wayland_opened(), "nothing opened the Wayland display")
        self.assertEqual(session.script("return document.getElementById('error').textContent;"), "")

    def check_x11_fallback(self, desktop, name):
        speakers = SinkFifo("default_speakers")
        self.addCleanup(speakers.close)
        DrivenProgram.setUp(self)
        program, session = self.program(name)

        # The notice on the main error line.
        wait_until(lambda: session.script("return document.getElementById('error').textContent;") == NOTICE,
                   30, "the notice shown")
        with open(os.path.join(WORK, name + "-notice.png"), "wb") as f:
            f.write(base64.b64decode(session.command("GET", "/screenshot")))

        # XInput 2 still hears the global keys while another X client has the focus.
        other = OtherClient()
        self.addCleanup(other.close)
        other.activate()
        start = time.monotonic()
        run("xdotool", "key", "ctrl+shift+1")
        speakers.wait_signal(start, 30, "Horn played by its X11 key")
        run("xdotool", "key", "grave")
        wait_until(lambda: visible_window(OVERLAY_TITLE, program.pid()), 30, "the overlay shown by its X11 key")
        self.assertEqual(session.invoke("overlay", {"show": False}), {"ok": None})

        # Once: a hotkey edit later brings no second notice.
        session.script("document.getElementById('error').textContent = '';"
                       "window.__errors = [];"
                       "hostBridge.listen('audio-error', (event) => window.__errors.push(event.payload));")
        self.assertEqual(session.invoke("app_hotkey", {"action": "stop-all",
                                                       "binding": {"key": "Ctrl+Alt+X", "enabled": True}}),
                         {"ok": None})
        run("xdotool", "key", "ctrl+alt+x")
        wait_until(lambda: session.script("return window.__hotkeys;") == ["stop-all"], 30, "the new key works")
        time.sleep(1)
        self.assertEqual(session.script("return window.__errors;"), [])
        self.assertFalse(desktop.wayland_opened(), "nothing opened the Wayland display")

    def test_no_portal_on_the_bus_falls_back_to_x11_with_one_notice(self):
        self.check_x11_fallback(self.session("no-portal", portal=False), "no-portal")

    def test_a_refusing_portal_falls_back_to_x11_with_one_notice(self):
        desktop = self.session("refusing", portal=True, refuse=True)
        self.check_x11_fallback(desktop, "refusing")
        self.assertEqual(desktop.bound(), [])


class ProgramUnderWayland(unittest.TestCase):
    """The program itself, without the driver."""

    def test_user_backend_choice_wins(self):
        folder = os.path.join(WORK, "backend-choice")
        desktop = Session_(folder, portal=False)
        self.addCleanup(desktop.stop)
        env = dict(os.environ, GDK_BACKEND="wayland", XDG_DATA_HOME=os.path.join(folder, "home"),
                   WAYLAND_DISPLAY="wayland-nobody")
        done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot open the display", done.stderr)


if __name__ == "__main__":
    main()
