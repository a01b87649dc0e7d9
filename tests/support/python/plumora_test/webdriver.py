"""Support for driving the real program's page in its real window, driven through WebKitGTK's
WebDriver (WebKitWebDriver, the W3C protocol over HTTP) under the test display
and the private sound server.

The driver starts the program (built with PLUMORA_AUTOMATION) with
--automation; the session's browsing context is the main window's page. Clicks
that hide the window or end the program are real pointer clicks (xdotool) at
the element's place: a driver click waits for the page to draw again, which a
hidden page never does. The close request is the window manager's
WM_DELETE_WINDOW message, sent to the window as a window manager would.

Shared by the webdriver*_test.py files, the acceptance test and the
measurement scripts; a test is run as
    TEST.py PROGRAM WORK_DIR
and PROGRAM and WORK are read from those arguments.
"""

import array
import ctypes
import ctypes.util
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request
import wave

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
# Each sound server's run keeps a work folder of its own: the test command runs
# the PipeWire pass beside the PulseAudio one.
WORK = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
if WORK and os.environ.get("PLUMORA_SOUND_SERVER") == "pipewire":
    WORK += "-pipewire"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
MAIN_TITLE = "Plumora SoundBoard"
OVERLAY_TITLE = "Plumora Overlay"
UNKNOWN_KEY = "Unknown key. Use the capture button to record it."


# A wait gives up only on a test that is stuck: a loaded machine may take many
# times what an idle one does, and no test depends on how much fits in a time.
STUCK = 120


def wait_until(check, seconds, what):
    """The first true value of check(), tried again until it has one;
    `seconds` is what an idle machine may need, and the wait ends no sooner
    than STUCK."""
    limit = max(seconds, STUCK)
    end = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out after {limit} s: {what}")
        time.sleep(0.1)


def read_text(path):
    with open(path) as f:
        return f.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(process, grace=10):
    """Ends a helper process: asked first, killed when it does not go."""
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=60).stdout.strip()


def where_it_waits(pid):
    """What each thread of a process that should have ended waits in: the
    kernel's word for it, and the stacks when gdb is there to read them."""
    lines = []
    try:
        for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            base = f"/proc/{pid}/task/{tid}"
            try:
                name = read_text(f"{base}/comm").strip()
                state = read_text(f"{base}/stat").rsplit(")", 1)[1].split()[0]
                wchan = read_text(f"{base}/wchan").strip()
            except OSError:
                continue
            lines.append(f"thread {tid} {name}: {state} in {wchan or '-'}")
    except OSError as error:
        return f"no threads to read: {error}"
    if shutil.which("gdb"):
        stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                                capture_output=True, text=True, timeout=120)
        lines += [l for l in stacks.stdout.splitlines() if l.startswith(("#", "Thread"))]
    return "\n".join(lines)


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
        # While the page is still loading WebKit's driver may answer a script
        # with an error of its own ("unknown error", on a busy machine): not
        # ready yet, as long as it goes on that way no longer than a stuck test.
        errors = []

        def ready():
            try:
                return self.script(
                    "return document.readyState === 'complete' && typeof hostBridge === 'object'"
                    " && !document.getElementById('desktop').hidden;")
            except WebDriverError as error:
                errors[:] = [error]
                return False
        try:
            wait_until(ready, 60, "the main page ready")
        except AssertionError as error:
            raise AssertionError(f"{error}; the driver's last error: {errors[0] if errors else 'none'}") from None


class Program:
    """The program as the driver starts it, through a small shell that keeps
    its process id and exit code and its own data home."""

    # WebKit's WebDriver takes its screenshots from composited frames only,
    # which the program leaves off under a software-rendered display.
    SHELL = ('XDG_DATA_HOME="$1" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus '
             'PLUMORA_HARDWARE_ACCELERATION=always '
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
        return wait_until(lambda: visible_window(MAIN_TITLE, self.pid()), 60, "the main window shown")


def visible_windows(title, pid=None):
    """The shown windows titled exactly `title` (of process `pid`), bottom first.
    Without --all, xdotool matches any one of its criteria: a process id and a
    title would find every window of the process and every window of that title
    on the display, other tests' programs included."""
    found = run("xdotool", "search", "--all", "--onlyvisible", *(["--pid", str(pid)] if pid else []),
                "--name", f"^{title}$")
    return found.split("\n") if found else []


def visible_window(title, pid=None):
    """The first of `visible_windows`, or "" when none is shown."""
    return next(iter(visible_windows(title, pid)), "")


def map_state(window):
    for line in run("xwininfo", "-id", window).splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return ""


def xlib():
    """libX11 with the prototypes of the calls the tests make."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                      ctypes.c_ulong]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    for name in ("XMapRaised", "XDestroyWindow"):
        getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def tone_level(samples, frequency):
    """Amplitude of one frequency in mono samples (a single DFT bin)."""
    real = imag = 0.0
    step = 2 * math.pi * frequency / RATE
    for i, value in enumerate(samples):
        real += value * math.cos(step * i)
        imag -= value * math.sin(step * i)
    return 2 * math.hypot(real, imag) / max(1, len(samples))


def feed_microphone(frequency, seconds=30, level=0.25):
    """A known tone into the sink "Mic Feed", whose monitor the test
    microphone hears, written by pacat from a thread; the caller stops the
    returned process."""
    tone = array.array("f")
    for i in range(RATE * seconds):
        value = level * math.sin(2 * math.pi * frequency * i / RATE)
        tone.extend((value, value))
    feeder = subprocess.Popen(["pacat", "--playback", "--device=mic_feed", "--format=float32le",
                               f"--rate={RATE}", "--channels=2", "--raw", "--latency-msec=1000"],
                              stdin=subprocess.PIPE)

    def feed():
        try:
            feeder.stdin.write(tone.tobytes())
            feeder.stdin.close()
        except (BrokenPipeError, ValueError):
            pass  # the test ended first and stopped pacat
    threading.Thread(target=feed, daemon=True).start()
    return feeder


def painted(window):
    """The window shows more than one flat colour (a window not yet painted is
    all background)."""
    capture = subprocess.run(["xwd", "-id", str(window), "-silent"], capture_output=True, timeout=60).stdout
    colours = subprocess.run(["convert", "xwd:-", "-format", "%k", "info:"], input=capture, capture_output=True,
                             timeout=60).stdout.strip()
    return colours.isdigit() and int(colours) > 16


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def window_shape(window):
    """The rectangles of a window's bounding shape (X Shape extension), or
    None for an unshaped window."""
    x = xlib()
    xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
    xext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)] * 2
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    x.XFree.argtypes = [ctypes.c_void_p]
    display = open_display(x)
    try:
        ints = [ctypes.c_int() for _ in range(6)]
        sizes = [ctypes.c_uint() for _ in range(4)]
        refs = [ctypes.byref(v) for v in (ints[0], ints[1], ints[2], sizes[0], sizes[1],
                                          ints[3], ints[4], ints[5], sizes[2], sizes[3])]
        xext.XShapeQueryExtents(display, int(window), *refs)
        if not ints[0].value:  # not bounding-shaped
            return None
        count, ordering = ctypes.c_int(), ctypes.c_int()
        rectangles = xext.XShapeGetRectangles(display, int(window), 0, ctypes.byref(count),
                                              ctypes.byref(ordering))
        found = [(r.x, r.y, r.width, r.height) for r in rectangles[:count.value]]
        if rectangles:
            x.XFree(rectangles)
        return found
    finally:
        x.XCloseDisplay(display)


def in_shape(shape, px, py):
    return any(x <= px < x + w and y <= py < y + h for x, y, w, h in shape)


def open_display(x):
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the test display")
    return display


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
    x11 = xlib()
    display = open_display(x11)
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


class OtherClient:
    """A window of another X client (the test's own process) that takes the
    input focus and is marked as the active window, as a window manager would
    mark it: the global keys are heard while it is in front."""

    def __init__(self, x=40, y=40, width=320, height=200):
        self.x = xlib()
        self.display = open_display(self.x)
        self.root = self.x.XDefaultRootWindow(self.display)
        self.window = self.x.XCreateSimpleWindow(self.display, self.root, x, y, width, height, 0, 0, 0xE0E0E0)
        self.x.XStoreName(self.display, self.window, b"Another program")
        self._set(self.window, b"_NET_WM_PID", 6, os.getpid())  # CARDINAL
        self.x.XMapRaised(self.display, self.window)
        self.x.XSync(self.display, 0)

    def _set(self, window, name, kind, value):
        data = (ctypes.c_long * 1)(value)
        atom = self.x.XInternAtom(self.display, name, 0)
        self.x.XChangeProperty(self.display, window, atom, kind, 32, 0, data, 1)  # PropModeReplace

    def activate(self):
        run("xdotool", "windowfocus", "--sync", str(self.window))
        self._set(self.root, b"_NET_ACTIVE_WINDOW", 33, self.window)  # WINDOW
        self.x.XSync(self.display, 0)
        wait_until(lambda: run("xdotool", "getwindowfocus") == str(self.window), 10, "the other client focused")

    def close(self):
        self.x.XDeleteProperty(self.display, self.root, self.x.XInternAtom(self.display, b"_NET_ACTIVE_WINDOW", 0))
        self.x.XDestroyWindow(self.display, self.window)
        self.x.XSync(self.display, 0)
        self.x.XCloseDisplay(self.display)


def pointer_click(session, window, css):
    """A real button press and release at the middle of the element (the web
    view fills the window)."""
    # The element's box as the page lays it out, once it has one and it has
    # stopped moving: a page that is still starting lays its parts out again
    # (the tabs, the fonts), and a click measured before that misses.
    def box():
        return session.script(
            "const el = document.querySelector(arguments[0]);"
            "if (!el) return null;"
            "const r = el.getBoundingClientRect();"
            "return r.width > 0 && r.height > 0 ? [r.x, r.y, r.width, r.height] : null;", css)

    def settled():
        first = box()
        time.sleep(0.15)
        return first if first is not None and first == box() else None

    x0, y0, width, height = wait_until(settled, 30, f"{css} laid out")
    rect = {"x": x0, "y": y0, "width": width, "height": height}
    x = int(rect["x"] + rect["width"] / 2)
    y = int(rect["y"] + rect["height"] / 2)
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


def open_close_dialog(session, window):
    request_close(window)
    wait_until(lambda: session.script("return document.getElementById('close-dialog').open;"), 60,
               "the close dialog")


RATE = 48000


def write_wav(path, seconds, frequency=None, amplitude=6000 / 32767, envelope=None):
    """A stereo 16-bit WAV: without a frequency a steady level (left +, right -),
    else a sine in both channels, its loudness scaled by envelope(fraction
    played) where one is given."""
    frames = int(RATE * seconds)
    if frequency is None:
        level = int(amplitude * 32767)
        data = struct.pack("<hh", level, -level) * frames
    else:
        samples = array.array("h")
        for i in range(frames):
            scale = amplitude * (envelope(i / frames) if envelope else 1.0)
            value = int(scale * 32767 * math.sin(2 * math.pi * frequency * i / RATE))
            samples.extend((value, value))
        data = samples.tobytes()
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)


def saved_sound(sound_id, name, hotkey="", seconds=2.0, **members):
    """One sound of library.json, its hotkey enabled when it has one; members
    replace the defaults (category, looping...)."""
    sound = {"id": sound_id, "name": name, "category": None, "color": "#6946f3", "duration": seconds,
             "start": 0.0, "end": seconds, "fade_in": 0.0, "fade_out": 0.0, "gain": 1.0, "looping": False,
             "hotkey": hotkey, "hotkey_enabled": bool(hotkey)}
    sound.update(members)
    return sound


# Peaks of a 10 ms window read from a sink: above SIGNAL something plays (the
# steady test sound is about 0.18 before the volume), below QUIET nothing does.
SIGNAL = 0.02
QUIET = 0.0005


class SinkFifo:
    """Reads a test sink's FIFO ($PLUMORA_PULSE_DIR/<sink>.fifo, stereo float32
    at 48 kHz) on a thread from the moment it is made: a pipe sink drops what
    nobody reads. Keeps the peak of every 10 ms with the time it was read, the
    left channel while left() asks for it, and with `keep` seconds the left
    channel of that last stretch with the times its pieces were read."""

    FRAME = 2 * 4
    WINDOW = RATE // 100 * FRAME

    def __init__(self, sink, keep=0):
        path = os.path.join(os.environ["PLUMORA_PULSE_DIR"], f"{sink}.fifo")
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.windows = []
        self.recording = None
        self.keep = keep
        self.kept = []  # (time read, left-channel samples)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = bytearray()
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                continue
            if not data:
                time.sleep(0.01)
                continue
            pending += data
            now = time.monotonic()
            whole = len(pending) - len(pending) % self.WINDOW
            if not whole:
                continue
            samples = array.array("f", bytes(pending[:whole]))
            del pending[:whole]
            step = self.WINDOW // 4
            peaks = [(now, max(max(samples[i:i + step]), -min(samples[i:i + step])))
                     for i in range(0, len(samples), step)]
            with self.lock:
                self.windows += peaks
                if self.recording is not None:
                    self.recording.extend(samples[0::2])
                if self.keep:
                    self.kept.append((now, samples[0::2]))
                    while self.kept and self.kept[0][0] < now - self.keep:
                        self.kept.pop(0)

    def since(self, start):
        """The peaks read from start (a time.monotonic()) on."""
        with self.lock:
            return [peak for when, peak in self.windows if when >= start]

    def samples_since(self, start, end=None):
        """The kept left channel read from start to end (times of time.monotonic())."""
        out = array.array("f")
        with self.lock:
            for when, samples in self.kept:
                if when >= start and (end is None or when < end):
                    out.extend(samples)
        return out

    def wait_signal(self, start, seconds, what, level=SIGNAL):
        return wait_until(lambda: any(peak > level for peak in self.since(start)), seconds, what)

    def wait_quiet(self, start, seconds, what, windows=30):
        """Until the last 300 ms read after start were silent."""
        def quiet():
            peaks = self.since(start)
            return len(peaks) >= windows and max(peaks[-windows:]) < QUIET
        return wait_until(quiet, seconds, what)

    def left(self, seconds):
        """The left channel of the next `seconds` of audio, however long the
        sink takes to hand them over."""
        want = int(RATE * seconds)
        with self.lock:
            self.recording = array.array("f")

        def recorded():
            with self.lock:
                return len(self.recording) >= want
        wait_until(recorded, seconds, f"{seconds} s of audio from the sink")
        with self.lock:
            recording, self.recording = self.recording, None
        return recording[:want]

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        os.close(self.fd)


class DrivenProgram(unittest.TestCase):
    """A test case with its own WebKitWebDriver; start() opens a session on a program."""

    def setUp(self):
        os.makedirs(WORK, exist_ok=True)
        self.driver = Driver(os.path.join(WORK, f"{self._testMethodName}.driver.log"))
        self.addCleanup(self.driver.stop)

    def start(self, program):
        # Runs last, once the program is gone: whatever the test did, a normal
        # session prints no assertion of GTK, GDK or GLib.
        self.addCleanup(lambda: self.assertEqual(toolkit_assertions(program.stderr()), [],
                                                 "standard error of the program"))
        self.addCleanup(program.stop)
        try:
            session = Session(self.driver, program.capabilities())
        except AssertionError as error:
            raise AssertionError(f"{error}\nprogram stderr:\n{program.stderr()}") from None
        session.wait_for_page()
        return session


def tray_icon():
    """The program's icon embedded in an XEmbed tray (trayer): the child of
    the tray's window."""
    trays = run("xdotool", "search", "--onlyvisible", "--classname", "^panel$").split()
    for tray in trays:
        for line in run("xwininfo", "-children", "-id", tray).splitlines():
            line = line.strip()
            if line.startswith("0x"):
                tree = run("xwininfo", "-tree", "-id", line.split()[0])
                if "child" in tree:
                    return line.split()[0]
    return ""


def menu_open():
    """A popup menu (an override-redirect window) of the program is mapped."""
    for line in run("xwininfo", "-root", "-children").splitlines():
        line = line.strip()
        if line.startswith("0x"):
            wid = line.split()[0]
            attrs = run("xwininfo", "-id", wid)
            if "Override Redirect State: yes" in attrs and "Map State: IsViewable" in attrs:
                width = next((l.split(":")[1] for l in attrs.splitlines() if "Width:" in l), "0")
                if int(width) > 40:
                    return wid
    return ""


def open_tray_menu():
    """A click on the program's icon in the tray opens its menu."""
    icon = wait_until(tray_icon, 30, "the tray icon")
    geometry = run("xdotool", "getwindowgeometry", "--shell", icon)
    values = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
    run("xdotool", "mousemove", "--window", icon, str(int(values["WIDTH"]) // 2),
        str(int(values["HEIGHT"]) // 2), "click", "1")
    wait_until(menu_open, 30, "the tray menu")


def choose_in_tray_menu(position):
    """The menu's item at `position` (counted from 1), chosen with the keyboard
    as the menu's own navigation does."""
    run("xdotool", "key", *(["Down"] * position), "Return")


def toolkit_assertions(text):
    """The lines of a program's standard error in which GTK, GDK or GLib report
    a failed assertion or a critical warning."""
    return [line for line in text.splitlines() if re.search(r"\b(Gtk|Gdk|GLib(-[A-Za-z]+)?)-CRITICAL\b", line)]


def services_missing():
    missing = [name for name in ("DISPLAY", "PULSE_SERVER") if not os.environ.get(name)]
    missing += [tool for tool in ("WebKitWebDriver", "xdotool", "xwininfo") if not shutil.which(tool)]
    if not ctypes.util.find_library("X11"):
        missing.append("libX11")
    if not os.access(PROGRAM, os.X_OK):
        missing.append(f"the program ({PROGRAM or 'no path given'})")
    return missing


def main():
    missing = services_missing()
    if missing:
        print("missing: " + ", ".join(missing) + " (run through scripts/test.sh)")
        # 77: skipped, except in CI, where a missing service is a failure.
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main(argv=[sys.argv[0], "-v"])
