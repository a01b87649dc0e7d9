#!/usr/bin/env python3
"""The program's voice-chat cable on the test sound server, whose own "CABLE
Input" (the user's lasting cable) is taken away for these tests: every way the
program ends removes what it made, a cable a killed program left behind is
replaced at the next start, the microphone list leaves the cable out, and a
routed device unloaded and loaded again is played on again."""

import json
import os
import re
import signal
import subprocess
import time

from plumora_test.webdriver import (
    WORK, DrivenProgram, Driver, Program, SinkFifo, WebDriverError, choose_in_tray_menu, main, open_tray_menu, saved_sound,
    stop_process, wait_until, write_wav)

DRONE = "7d2e9c4a-3f5b-4a7c-8d8e-9f0a1b2c3d4e"
MARK = re.compile(r"plumora\.cable=([-A-Za-z0-9]+)")
REFUSED = ('The microphone "{}" records what this program plays: in Voice Chat it would loop back into itself. '
           'Choose another microphone.')
UNPLUG = ("module-pipe-sink sink_name=unplug_me file={} format=float32le rate=48000 channels=2 "
          "use_system_clock_for_timing=yes sink_properties=device.description=UnplugMe")


def pactl(*args):
    return subprocess.run(["pactl", *args], capture_output=True, text=True, timeout=60).stdout.strip()


def cable_marks():
    """The keepers named by the program's modules on the server, one a module."""
    return MARK.findall(pactl("list", "short", "modules"))


def quit_by_close_main(session):
    """close_main with quit, as the close dialog's "No, quit the app." sends it;
    the program may be gone before the script's own answer."""
    try:
        session.script("hostBridge.invoke('close_main', { quit: true }); return null;")
    except WebDriverError:
        pass


def server_file(name):
    return os.path.join(os.environ["PLUMORA_PULSE_DIR"], name)


def users_cable():
    """The module of the test server's own "CABLE Input": (index, arguments)."""
    for line in pactl("list", "short", "modules").splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and "sink_name=cable_input " in fields[2] + " ":
            return fields[0], fields[2]
    return None


class CableTest(DrivenProgram):
    def setUp(self):
        super().setUp()
        self.take_users_cable()
        self.addCleanup(self.give_users_cable_back)

    def take_users_cable(self):
        found = wait_until(users_cable, 30, "the test server's CABLE Input")
        self.users_args = found[1]
        pactl("unload-module", found[0])

    def give_users_cable_back(self):
        if not users_cable():
            self.assertTrue(pactl("load-module", "module-pipe-sink", self.users_args).isdigit())

    def start_with_cable(self, name):
        program = Program(name)
        os.makedirs(program.data)
        session = self.start(program)
        program.main_window()
        marks = wait_until(lambda: (lambda m: len(m) == 2 and m)(cable_marks()), 30, "the cable made")
        self.assertEqual(marks[0], marks[1], "the sink and the source of one keeper")
        return program, session, marks[0]

    def assert_ends_without_cable(self, program, what):
        self.assertEqual(program.exit_code(60), 0, f"{what}: {program.stderr()}")
        self.assertEqual(cable_marks(), [], f"{what} leaves none of the program's modules")

    def test_every_way_of_quitting_removes_the_cable(self):
        def close_main(program, session):
            quit_by_close_main(session)

        def by_signal(number):
            return lambda program, session: os.kill(program.pid(), number)

        for what, quit in (("close_main with quit", close_main), ("SIGTERM", by_signal(signal.SIGTERM)),
                           ("SIGINT", by_signal(signal.SIGINT)), ("SIGHUP", by_signal(signal.SIGHUP))):
            with self.subTest(what):
                program, session, _ = self.start_with_cable("quit-" + what.split()[0].lower())
                quit(program, session)
                self.assert_ends_without_cable(program, what)
            self.new_driver()

        # The tray's "Quit", with an XEmbed tray on the display.
        tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                 "--height", "32", "--SetDockType", "true", "--transparent", "false"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop_process, tray)
        program, session, _ = self.start_with_cable("quit-tray")
        open_tray_menu()
        choose_in_tray_menu(4)
        self.assert_ends_without_cable(program, 'the tray\'s "Quit"')

    def new_driver(self):
        """A driver for the next program: one driver holds one session, and
        the one of the program that ended stays open."""
        self.driver.stop()
        self.drivers = getattr(self, "drivers", 0) + 1
        self.driver = Driver(os.path.join(WORK, f"{self._testMethodName}.driver-{self.drivers}.log"))
        self.addCleanup(self.driver.stop)

    def test_a_cable_left_behind_is_replaced_at_the_next_start(self):
        # Killed, and quit while the server does not answer: both leave the
        # cable on the server, which the next start replaces.
        program, session, killed = self.start_with_cable("killed")
        os.kill(program.pid(), signal.SIGKILL)
        program.exit_code(30)
        self.assertEqual(cable_marks(), [killed, killed], "a killed program leaves its cable")
        self.new_driver()

        program, session, stuck = self.start_with_cable("server-stopped")
        self.assertNotEqual(stuck, killed)
        self.assertEqual(cable_marks(), [stuck, stuck], "the cable left behind is replaced")
        with open(server_file("server.pid")) as f:
            server = int(f.read())
        os.kill(server, signal.SIGSTOP)
        try:
            os.kill(program.pid(), signal.SIGTERM)
            # It waits for the server no longer than the layer's server wait.
            self.assertEqual(program.exit_code(60), 0, program.stderr())
        finally:
            os.kill(server, signal.SIGCONT)
        wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True, timeout=60).returncode == 0, 30,
                   "the server answering again")
        # The server may carry out the removals it was sent once it runs
        # again, or some of them: whatever is left, the next start replaces.
        self.new_driver()

        program, session, again = self.start_with_cable("after-stopped")
        self.assertNotIn(again, (killed, stuck))
        quit_by_close_main(session)
        self.assert_ends_without_cable(program, "close_main after the replacement")

    def test_the_microphone_list_leaves_out_the_cable_and_a_saved_one_is_refused(self):
        program, session, _ = self.start_with_cable("microphones")
        outputs, inputs = session.invoke("audio_devices")["ok"]
        self.assertIn("CABLE Input", outputs)
        self.assertIn("Test Microphone", inputs)
        self.assertEqual([name for name in inputs if "CABLE" in name], [], inputs)
        for mic in ("CABLE Output", "Monitor of CABLE Input"):
            config = {"voice": "CABLE Input", "obs": "", "mic": mic, "monitor": ""}
            self.assertEqual(session.invoke("set_routing", {"config": config}), {"error": REFUSED.format(mic)})
        self.assertNotIn("Plumora microphone", pactl("list", "source-outputs"), "no microphone opened")
        self.assertFalse(os.path.exists(os.path.join(program.data, "library.json")), "nothing saved")

    def test_a_route_plays_again_once_its_device_is_back(self):
        fifo = server_file("unplug_me.fifo")
        module = pactl("load-module", *UNPLUG.format(fifo).split())
        self.assertTrue(module.isdigit(), module)
        self.addCleanup(lambda: [pactl("unload-module", m) for m in [module] if m.isdigit()])
        program = Program("replugged")
        sounds = os.path.join(program.data, "sounds")
        os.makedirs(sounds)
        write_wav(os.path.join(sounds, DRONE + ".wav"), 4.0, frequency=440)
        with open(os.path.join(program.data, "library.json"), "w") as f:
            json.dump({"sounds": [saved_sound(DRONE, "Drone", seconds=4.0, looping=True)], "categories": [],
                       "settings": {"enabled": False, "key": ""},
                       "routing": {"voice": "", "obs": "UnplugMe", "mic": "", "monitor": ""}}, f)
        session = self.start(program)
        program.main_window()
        session.async_script(
            "const done = arguments[arguments.length - 1]; window.__errors = [];"
            "hostBridge.listen('audio-error', (event) => { window.__errors.push(event.payload); })"
            ".then(() => done(null));")
        obs = SinkFifo("unplug_me")
        start = time.monotonic()
        self.assertEqual(session.invoke("play", {"id": DRONE}), {"ok": None})
        obs.wait_signal(start, 30, "the sound on the routed device")
        obs.close()

        pactl("unload-module", module)
        removed = 'The device "UnplugMe" was removed.'
        wait_until(lambda: session.script("return window.__errors;") == [removed], 30, "the removal told")
        module = pactl("load-module", *UNPLUG.format(fifo).split())
        self.assertTrue(module.isdigit(), module)
        back = SinkFifo("unplug_me")
        self.addCleanup(back.close)
        start = time.monotonic()
        back.wait_signal(start, 30, "the sound on the device once it is back")
        self.assertEqual(session.script("return window.__errors;"),
                         [removed, 'The device "UnplugMe" is back: sound plays there again.'], "each told once")


if __name__ == "__main__":
    main()
