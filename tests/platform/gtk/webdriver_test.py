#!/usr/bin/env python3
"""The real program's page in its real window, driven through WebKitGTK's
WebDriver (WebKitWebDriver, the W3C protocol over HTTP) under the test display
and the private sound server.

The driver starts the program (built with PLUMORA_AUTOMATION) with
--automation; the session's browsing context is the main window's page. Clicks
that hide the window or end the program are real pointer clicks (xdotool) at
the element's place: a driver click waits for the page to draw again, which a
hidden page never does. The close request is the window manager's
WM_DELETE_WINDOW message, sent to the window as a window manager would.

Usage: webdriver_test.py PROGRAM WORK_DIR
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request
import wave

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
WORK = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
MAIN_TITLE = "Plumora SoundBoard"
UNKNOWN_KEY = "Unknown key. Use the capture button to record it."


def wait_until(check, seconds, what):
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {seconds} s: {what}")
        time.sleep(0.1)


def read_text(path):
    with open(path) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=60).stdout.strip()


class WebDriverError(AssertionError):
    pass


class Driver:
    """One WebKitWebDriver process on a free port."""

    def __init__(self, log_path):
        port = free_port()
        self.url = f"http://127.0.0.1:{port}"
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait_until(self._listening, 30, "WebKitWebDriver listening")

    def _listening(self):
        if self.process.poll() is not None:
            raise AssertionError(f"WebKitWebDriver ended with {self.process.returncode}")
        try:
            self.request("GET", "/status", timeout=2)
            return True
        except (OSError, WebDriverError):
            return False

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            text = error.read().decode(errors="replace")
            raise WebDriverError(f"{method} {path}: HTTP {error.code}: {text}") from None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Session:
    def __init__(self, driver, capabilities):
        self.driver = driver
        reply = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.id = reply["sessionId"]

    def command(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def script(self, source, *args):
        return self.command("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.command("POST", "/execute/async", {"script": source, "args": list(args)})

    def find(self, css):
        return self.command("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, element):
        self.command("POST", f"/element/{element}/click", {})

    def rect(self, element):
        return self.command("GET", f"/element/{element}/rect")

    def invoke(self, command, args=None):
        """One hostBridge request of the page: {"ok": value} or {"error": text}."""
        return self.async_script(
            "const [command, args, done] = arguments;"
            "hostBridge.invoke(command, args).then("
            "  (value) => done({ ok: value === undefined ? null : value }),"
            "  (error) => done({ error: String(error) }));",
            command, {} if args is None else args)

    def wait_for_page(self):
        wait_until(lambda: self.script(
            "return document.readyState === 'complete' && typeof hostBridge === 'object'"
            " && !document.getElementById('desktop').hidden;"), 60, "the main page ready")


class Program:
    """The program as the driver starts it, through a small shell that keeps
    its process id and exit code and its own data home."""

    SHELL = ('XDG_DATA_HOME="$1" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '
             '"$0" --automation 2>"$2" & echo $! >"$3"; wait $!; echo $? >"$4"')

    def __init__(self, name):
        self.dir = os.path.join(WORK, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.home = os.path.join(self.dir, "home")
        self.data = os.path.join(self.home, "com.plumora.soundboard")
        os.makedirs(self.home)
        self.err = os.path.join(self.dir, "stderr.txt")
        self.pid_file = os.path.join(self.dir, "pid")
        self.code_file = os.path.join(self.dir, "exit-code")
        self._pid = None

    def capabilities(self):
        return {"webkitgtk:browserOptions": {
            "binary": "/bin/sh",
            "args": ["-c", self.SHELL, PROGRAM, self.home, self.err, self.pid_file, self.code_file]}}

    def pid(self):
        if self._pid is None:
            text = wait_until(lambda: os.path.exists(self.pid_file) and read_text(self.pid_file).strip(),
                              30, "the program's process id")
            self._pid = int(text)
        return self._pid

    def exit_code(self, seconds):
        text = wait_until(lambda: os.path.exists(self.code_file) and read_text(self.code_file).strip(),
                          seconds, "the program to end")
        return int(text)

    def running(self):
        return not os.path.exists(self.code_file)

    def stderr(self):
        return read_text(self.err) if os.path.exists(self.err) else ""

    def stop(self):
        if self._pid is None and os.path.exists(self.pid_file):
            self.pid()
        if self._pid is not None and self.running():
            try:
                os.kill(self._pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def main_window(self):
        return wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid()), "--name",
                                      f"^{MAIN_TITLE}$").split("\n")[0], 60, "the main window shown")


def map_state(window):
    for line in run("xwininfo", "-id", window).splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return ""


def request_close(window):
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the test display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    if not sent:
        raise AssertionError("the close request could not be sent")


def pointer_click(session, window, css):
    """A real button press and release at the middle of the element (the web
    view fills the window)."""
    rect = session.rect(session.find(css))
    x = int(rect["x"] + rect["width"] / 2)
    y = int(rect["y"] + rect["height"] / 2)
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


def open_close_dialog(session, window):
    request_close(window)
    wait_until(lambda: session.script("return document.getElementById('close-dialog').open;"), 60,
               "the close dialog")


def write_wav(path, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(struct.pack("<hh", 6000, -6000) * int(48000 * seconds))


def saved_sound(sound_id, name, hotkey):
    return {"id": sound_id, "name": name, "category": None, "color": "#6946f3", "duration": 2.0,
            "start": 0.0, "end": 2.0, "fade_in": 0.0, "fade_out": 0.0, "gain": 1.0, "looping": False,
            "hotkey": hotkey, "hotkey_enabled": True}


class DrivenProgram(unittest.TestCase):
    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.driver = Driver(os.path.join(WORK, f"{self._testMethodName}.driver.log"))
        self.addCleanup(self.driver.stop)

    def start(self, program):
        self.addCleanup(program.stop)
        try:
            session = Session(self.driver, program.capabilities())
        except AssertionError as error:
            raise AssertionError(f"{error}\nprogram stderr:\n{program.stderr()}") from None
        session.wait_for_page()
        return session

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
        session.script(
            "window.__voices = [];"
            "hostBridge.listen('playback', (event) => {"
            "  if (event.payload[1].length) window.__voices = event.payload[1]; });")
        time.sleep(0.5)
        run("xdotool", "key", "F9")
        voices = wait_until(lambda: session.script("return window.__voices;"), 60, "F9 playing its sound")
        self.assertEqual(voices, [horn])

        # "No, quit the app." ends the program with exit code 0; nothing changed.
        open_close_dialog(session, window)
        pointer_click(session, window, "#quit-app")
        self.assertEqual(program.exit_code(60), 0, program.stderr())
        with open(library_path) as f:
            self.assertEqual(f.read(), saved)


def services_missing():
    missing = [name for name in ("DISPLAY", "PULSE_SERVER") if not os.environ.get(name)]
    missing += [tool for tool in ("WebKitWebDriver", "xdotool", "xwininfo") if not shutil.which(tool)]
    if not ctypes.util.find_library("X11"):
        missing.append("libX11")
    if not os.access(PROGRAM, os.X_OK):
        missing.append(f"the program ({PROGRAM or 'no path given'})")
    return missing


if __name__ == "__main__":
    missing = services_missing()
    if missing:
        print("missing: " + ", ".join(missing) + " (run through scripts/test.sh)")
        # 77: skipped, except in CI, where a missing service is a failure.
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(argv=[sys.argv[0], "-v"])
