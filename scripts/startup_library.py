#!/usr/bin/env python3
"""The library a run of scripts/measure-startup.sh starts with:
    startup_library.py DATA_DIR DARK SOUNDS PLAY
DARK and PLAY are 1 or 0 (PLAY adds a looping sound on a global hotkey, with
its WAV file), SOUNDS the number of sounds without files."""

import json
import math
import os
import struct
import sys
import uuid
import wave

folder, dark, count, play = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), int(sys.argv[4]) > 0
path = os.path.join(folder, "library.json")
sounds = [{"id": str(uuid.uuid4()), "name": "Sound %d" % i, "category": None, "color": "#6946f3",
           "duration": 2.0, "start": 0.0, "end": 2.0, "fade_in": 0.0, "fade_out": 0.0, "gain": 1.0,
           "looping": False, "hotkey": "", "hotkey_enabled": False} for i in range(count)]
if play:
    # One real, looping sound on a global hotkey: it plays until the run ends.
    loop = dict(sounds[0] if sounds else {}, id=str(uuid.uuid4()), name="Loop", category=None, color="#6946f3",
                duration=2.0, start=0.0, end=2.0, fade_in=0.0, fade_out=0.0, gain=0.5, looping=True,
                hotkey="F9", hotkey_enabled=True)
    sounds.insert(0, loop)
    with wave.open(os.path.join(folder, "sounds", loop["id"] + ".wav"), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(48000)
        out.writeframes(b"".join(struct.pack("<hh", v, v) for v in
                                 (int(8000 * math.sin(2 * math.pi * 440 * i / 48000)) for i in range(96000))))
library = {
    "sounds": sounds, "categories": [], "category_colors": {}, "app_hotkeys": {}, "dark": dark,
    "language": "en", "category": None,
    "settings": {"enabled": True, "key": "Backquote", "monitor": "", "bottom": False, "opacity": 0.9},
    "playlist": {"tracks": [], "crossfade": 1.0, "repeat": False, "shuffle": False},
    "board_crossfade": 1.0, "transport_fade": {"play": 0.25, "pause": 0.25},
    "routing": {"voice": "", "obs": "", "mic": "", "monitor": ""},
}
with open(path, "w") as f:
    json.dump(library, f)
