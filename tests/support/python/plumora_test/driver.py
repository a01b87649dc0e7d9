"""The client of plumora-driver (tests/driver): the real core over the
recording shell, driven one JSON line at a time through its pipes, with the
library and sound files its tests start from. A test file is run as
    TEST.py PLUMORA_DRIVER
"""

import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

DRIVER = ""  # the plumora-driver program: set by main() from the command line
TIMEOUT = 60.0


def base_library():
    return {
        "sounds": [], "categories": [], "category_colors": {}, "app_hotkeys": {},
        "dark": False, "language": "en", "category": None,
        "settings": {"enabled": True, "key": "Backquote", "monitor": "", "bottom": False,
                     "opacity": 0.9},
        "playlist": {"tracks": [], "crossfade": 1.0, "repeat": False, "shuffle": False},
        "board_crossfade": 1.0, "transport_fade": {"play": 0.25, "pause": 0.25},
        "routing": {"voice": "", "obs": "", "mic": "", "monitor": ""},
    }


def sound(sound_id, name, category=None, duration=0.5):
    return {"id": sound_id, "name": name, "category": category, "color": "#336699",
            "duration": duration, "start": 0.0, "end": duration, "fade_in": 0.0,
            "fade_out": 0.0, "gain": 1.0, "looping": False, "hotkey": "",
            "hotkey_enabled": False}


def write_tone(path, frames, rate=48000, value=12000):
    data = struct.pack("<hh", value, value) * frames
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_float_wav(path):
    """(channels, samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    pos, channels, samples = 12, 0, []
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt, channels = struct.unpack("<HH", body[:4])
            assert fmt in (3, 0xFFFE), fmt
        elif tag == b"data":
            samples = list(struct.unpack("<%df" % (len(body) // 4), body[:len(body) // 4 * 4]))
        pos += 8 + size + (size & 1)
    return channels, samples


def make_data_dir(library, tones=()):
    d = tempfile.mkdtemp(prefix="plumora-driver-")
    os.makedirs(os.path.join(d, "sounds"))
    for sound_id, frames in tones:
        write_tone(os.path.join(d, "sounds", sound_id + ".wav"), frames)
    with open(os.path.join(d, "library.json"), "w") as f:
        json.dump(library, f)
    return d


class FolderCase(unittest.TestCase):
    """A test case whose data folders (appended to self.dirs) go at its end."""

    def setUp(self):
        self.dirs = []

    def tearDown(self):
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)


class Driver:
    """One running driver: lines out, replies by id, events in arrival order."""

    def __init__(self, data_dir, *extra):
        self.proc = subprocess.Popen([DRIVER, "--data-dir", data_dir, *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.events = []
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(json.loads(raw))  # every line must be one JSON object
        self.lines.put(None)

    def send(self, obj):
        self.send_line(json.dumps(obj))

    def send_line(self, text):
        """One line of input as it is, for requests no JSON writer would make."""
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def request(self, name, args=None, window="main"):
        self.next_id += 1
        self.send({"id": self.next_id, "window": window, "command": name,
                   "args": {} if args is None else args})
        return self.next_id

    def wait_for(self, match):
        deadline = time.monotonic() + TIMEOUT
        while True:
            msg = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if msg is None:
                raise AssertionError("driver ended while waiting")
            if "event" in msg:
                self.events.append(msg)
            if match(msg):
                return msg

    def wait_for_events(self, name, count):
        """Until `count` more events of that name have come: a point among a
        run's commits counted in commits, however fast the machine makes them."""
        seen = [0]

        def enough(msg):
            seen[0] += msg.get("event") == name
            return seen[0] >= count
        return self.wait_for(enough)

    def drain(self):
        """The lines queued that nobody waited for; their events join the events."""
        rest = []
        while True:
            msg = self.lines.get_nowait() if not self.lines.empty() else None
            if msg is None:
                return rest
            if "event" in msg:
                self.events.append(msg)
            rest.append(msg)

    def call(self, name, args=None, window="main"):
        rid = self.request(name, args, window)
        return self.wait_for(lambda m: m.get("id") == rid)

    def events_named(self, name):
        return [e for e in self.events if e["event"] == name]

    def finish(self):
        """Closes the input and waits; gives (exit code, remaining lines, stderr)."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=TIMEOUT)
        self.reader.join(timeout=TIMEOUT)
        rest = self.drain()
        err = self.proc.stderr.read().decode()
        self.close_pipes()
        return code, rest, err

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=TIMEOUT)
        self.reader.join(timeout=TIMEOUT)
        self.close_pipes()

    def close_pipes(self):
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass  # the killed driver's end is gone already


def main():
    """Runs the calling file's tests on the driver its first argument names."""
    global DRIVER
    DRIVER = sys.argv.pop(1)
    unittest.main(module="__main__", verbosity=2)
