#!/usr/bin/env python3
"""The settings view in the real program: a captured app hotkey that works
while another X client has the focus, routing to the private sound server's
"CABLE Input" with the test microphone mixed in, and the page in Vietnamese
and the dark theme."""

import base64
import json
import os

from plumora_test.webdriver import (
    DrivenProgram, OtherClient, Program, RATE, SinkFifo, feed_microphone, main, run,
    saved_sound, tone_level, wait_until, write_wav)

MIX_HZ = 440.0
MIC_HZ = 1000.0
ELSEWHERE_HZ = 700.0
SOUND_ID = "5a0c3e2f-1b4d-4c6e-8f7a-9b0c1d2e3f40"


def saved_library(program, sounds, **members):
    os.makedirs(os.path.join(program.data, "sounds"), exist_ok=True)
    library = {"sounds": sounds, "categories": [], "settings": {"enabled": True, "key": "Backquote"}}
    library.update(members)
    with open(os.path.join(program.data, "library.json"), "w") as f:
        json.dump(library, f)


def tone_program(name):
    """A program whose library holds one looping 20 s sine at MIX_HZ."""
    program = Program(name)
    saved_library(program, [saved_sound(SOUND_ID, "Tone", seconds=20.0, looping=True)])
    write_wav(os.path.join(program.data, "sounds", SOUND_ID + ".wav"), 20.0, frequency=MIX_HZ, amplitude=0.3)
    return program


def stored(program):
    with open(os.path.join(program.data, "library.json")) as f:
        return json.load(f)


def choose(session, css, value):
    session.script(
        "const [css, value] = arguments; const select = document.querySelector(css);"
        "select.value = value; select.dispatchEvent(new Event('change', { bubbles: true }));", css, value)


def screenshot(session, name):
    """A picture of the page for a person to look at, when scripts/screenshots.sh
    asks for them (PLUMORA_PICTURES)."""
    folder = os.environ.get("PLUMORA_PICTURES")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    png = base64.b64decode(session.command("GET", "/screenshot"))
    with open(os.path.join(folder, name), "wb") as f:
        f.write(png)


class SettingsTest(DrivenProgram):
    def open_panel(self, session, panel):
        session.click(session.find('.view-button[data-view="setup"]'))
        session.click(session.find(f'.setup-nav [data-setting="{panel}"]'))

    def test_captured_global_hotkey_stops_a_sound_while_another_program_has_the_focus(self):
        program = tone_program("hotkey")
        speakers = SinkFifo("default_speakers")
        self.addCleanup(speakers.close)
        session = self.start(program)
        program.main_window()

        self.open_panel(session, "hotkeys")
        row = '.hotkey-row[data-action="stop-all"]'
        session.click(session.find(f"{row} .hotkey-button"))
        wait_until(lambda: session.script(
            f"return document.querySelector('{row} .hotkey-button').textContent === 'Press a key… (cancel)';"),
            30, "the stop-all row recording")
        run("xdotool", "key", "ctrl+shift+9")
        binding = wait_until(lambda: stored(program).get("app_hotkeys", {}).get("stop-all"), 30,
                             "the binding saved in library.json")
        self.assertEqual(binding, {"key": "Ctrl+Shift+9", "enabled": True})
        shown = wait_until(lambda: session.script(
            f"const row = document.querySelector('{row}');"
            "const [global] = row.querySelectorAll('input'); const [shortcut] = row.querySelectorAll('button');"
            "return shortcut.textContent === 'Ctrl+Shift+9' && [global.checked, global.disabled, views.capture.recording()];"),
            30, "the row showing the new key")
        self.assertEqual(shown, [True, False, None], "a new key is marked Global")
        self.assertEqual(session.invoke("capture_hotkey", {"enabled": False}), {"ok": None})

        # A looping sound plays on the default speakers.
        session.script(
            "window.__hotkeys = []; window.__voices = null;"
            "hostBridge.listen('app-hotkey', (event) => window.__hotkeys.push(event.payload));"
            "hostBridge.listen('playback', (event) => { window.__voices = event.payload[1]; });")
        self.assertEqual(session.invoke("play", {"id": SOUND_ID, "layer": False}), {"ok": None})
        wait_until(lambda: session.script("return window.__voices && window.__voices.length === 1;"), 30,
                   "the sound playing")
        # Half a second of audio in which the tone plays whole; a busy
        # machine's underruns may spoil some.
        wait_until(lambda: tone_level(speakers.left(0.5), MIX_HZ) > 0.05, 30, "the tone reaches the speakers")

        other = OtherClient()
        self.addCleanup(other.close)
        other.activate()
        self.assertEqual(run("xdotool", "getwindowfocus"), str(other.window))
        run("xdotool", "key", "ctrl+shift+9")
        wait_until(lambda: session.script("return window.__hotkeys.length > 0;"), 30, "the app hotkey fired")
        self.assertEqual(session.script("return window.__hotkeys;"), ["stop-all"])
        wait_until(lambda: session.script("return Array.isArray(window.__voices) && window.__voices.length === 0;"),
                   30, "the sound stopped")
        wait_until(lambda: tone_level(speakers.left(0.5), MIX_HZ) < 0.005, 30, "the speakers are silent")

    def test_routing_to_the_cable_with_the_microphone_then_vietnamese_and_dark(self):
        program = tone_program("routing")
        cable = SinkFifo("cable_input")
        self.addCleanup(cable.close)
        mic_feed = SinkFifo("mic_feed")
        self.addCleanup(mic_feed.close)
        session = self.start(program)
        program.main_window()

        self.open_panel(session, "audio")
        wait_until(lambda: session.script(
            "return [...document.getElementById('route-mic').options].some((o) => o.value === 'Test Microphone')"
            " && [...document.getElementById('route-voice').options].some((o) => o.value === 'CABLE Input');"),
            30, "the devices listed")
        choose(session, "#route-voice", "CABLE Input")
        choose(session, "#route-mic", "Test Microphone")
        session.click(session.find('#routing-form button[type="submit"]'))
        status = wait_until(lambda: session.script("return document.getElementById('route-status').textContent;"),
                            60, "the route status")
        self.assertEqual(status, "Routing applied", session.script("return document.getElementById('error').textContent;"))
        self.assertEqual(stored(program)["routing"],
                         {"voice": "CABLE Input", "obs": "", "mic": "Test Microphone", "monitor": ""})
        screenshot(session, "real-settings-audio-light-en.png")

        feeder = feed_microphone(MIC_HZ)
        self.addCleanup(lambda: (feeder.kill(), feeder.wait()))

        def levels():
            samples = cable.left(0.5)
            return len(samples), [tone_level(samples, f) for f in (MIX_HZ, MIC_HZ, ELSEWHERE_HZ)]

        def half_second_where(check, what):
            """The levels of the first half second read whole in which `check`
            holds for them: a busy machine's underruns spoil some (the last
            levels read go into the message)."""
            last = []

            def read():
                count, found = levels()
                last[:] = found
                return count == RATE // 2 and check(*found) and found
            try:
                return wait_until(read, 30, what)
            except AssertionError as error:
                raise AssertionError(f"{error} (levels {last})") from None

        # The microphone alone, nothing played yet.
        _, mic_alone, _ = half_second_where(lambda mix, mic, elsewhere: mix < 0.01 and mic > 0.15,
                                            "the microphone's tone alone on the cable")

        self.assertEqual(session.invoke("play", {"id": SOUND_ID, "layer": False}), {"ok": None})
        # Where the two tones add up past full scale the cable's samples are
        # clamped, which takes a little off each tone.
        half_second_where(lambda mix, mic, elsewhere: mix > 0.15 and mic > 0.6 * mic_alone and elsewhere < 0.01,
                          "the mix and the microphone on the cable, nothing else")
        session.invoke("transport", {"action": "stop-all"})

        # Vietnamese and the dark theme, through the Appearance panel.
        session.click(session.find('.setup-nav [data-setting="appearance"]'))
        screenshot(session, "real-settings-appearance-light-en.png")
        choose(session, "#language", "vi")
        wait_until(lambda: session.script("return document.documentElement.lang === 'vi';"), 30, "Vietnamese")
        session.click(session.find("#dark-theme"))
        wait_until(lambda: session.script("return document.documentElement.classList.contains('dark');"), 30,
                   "the dark theme")
        saved = stored(program)
        self.assertEqual([saved["language"], saved["dark"]], ["vi", True])
        texts = session.script(
            "const text = (css) => document.querySelector(css).textContent.trim();"
            "return [text('#setup h1'), text('[data-view=\"sounds\"] span'), text('#stop-all'),"
            " text('.setup-nav [data-setting=\"hotkeys\"]'), text('.hotkey-row[data-action=\"stop-all\"] strong'),"
            " text('.hotkey-row[data-action=\"next\"] .hotkey-button'), text('#route-obs option'),"
            " text('#route-status'), text('#capture-overlay'), document.getElementById('language').value];")
        self.assertEqual(texts, ["Cài đặt", "Âm thanh", "Dừng tất cả", "Phím tắt", "Dừng tất cả", "Bấm để gán",
                                 "Tắt", "Đã áp dụng định tuyến", "Ghi phím", "vi"])
        look = session.script(
            "const style = (el) => getComputedStyle(el);"
            "return [style(document.body).color, style(document.querySelector('.sidebar')).backgroundColor,"
            " style(document.querySelector('[data-panel=\"appearance\"]')).backgroundColor];")
        self.assertEqual(look, ["rgb(241, 239, 247)", "rgb(36, 29, 46)", "rgb(43, 36, 54)"])
        for panel in ("appearance", "hotkeys", "audio", "overlay", "about"):
            session.click(session.find(f'.setup-nav [data-setting="{panel}"]'))
            wait_until(lambda: session.script(
                "return document.getAnimations().every((a) => a.playState !== 'running');"), 30, "the panel shown")
            screenshot(session, f"real-settings-{panel}-dark-vi.png")


if __name__ == "__main__":
    main()
