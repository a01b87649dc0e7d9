#!/usr/bin/env python3
"""What scripts/run.sh and the test command's install step ask of a machine.

The scripts run from a copy of the tree whose scripts/build.sh is a stub that
only records its arguments and leaves a stand-in program behind. apt-get,
dpkg-query, sudo, npm and id are stand-ins on PATH that record each call:
dpkg-query reports every package missing (a machine that has nothing) or
installed, and id says the user is not root, so that every install goes
through sudo as it does for a user.

    run_script_test.py SOURCE_DIR
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""


def read_set(name):
    """The packages of one set of scripts/packages, as install-deps.sh reads them."""
    folder = os.path.join(SOURCE, "scripts", "packages", name)
    found = set()
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".txt"):
            with open(os.path.join(folder, entry)) as f:
                for line in f:
                    word = line.split("#", 1)[0].strip()
                    if word:
                        found.add(word)
    return found


# Each stand-in appends one line to $LOG: its name and its arguments, tab-separated.
RECORD = 'printf "%s" "$(basename "$0")" >>"$LOG"; for a in "$@"; do printf "\\t%s" "$a" >>"$LOG"; done; echo >>"$LOG"\n'
STAND_INS = {
    "apt-get": RECORD,
    "npm": RECORD,
    "id": RECORD + '[ "${1:-}" = -u ] && echo 1000 || echo "uid=1000(user) gid=1000(user)"\n',
    # sudo runs what it is given, as the user's sudo would once allowed.
    "sudo": RECORD + 'exec "$@"\n',
    # dpkg-query -W -f=... NAME: "installed" for every package, or nothing at
    # all, as for a package that is not known.
    "dpkg-query": RECORD + '[ "$INSTALLED" = yes ] || exit 1\nprintf installed\n',
}
BUILD_STUB = RECORD + """mkdir -p "$1/src/app"
cp "$RECORDER" "$1/src/app/PlumoraSoundBoard"
"""


def write_script(path, body):
    with open(path, "w") as f:
        f.write(body if body.startswith("#!") else "#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plumora-run-script-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.clone = os.path.join(self.tmp, "clone")
        scripts = os.path.join(self.clone, "scripts")
        os.makedirs(scripts)
        for name in ("run.sh", "install-deps.sh"):
            shutil.copy2(os.path.join(SOURCE, "scripts", name), scripts)
        shutil.copytree(os.path.join(SOURCE, "scripts", "packages"), os.path.join(scripts, "packages"))
        write_script(os.path.join(scripts, "build.sh"), BUILD_STUB)
        # The program the stub build leaves: it records its own start.
        self.recorder = os.path.join(self.tmp, "recorder")
        write_script(self.recorder, RECORD)
        page = os.path.join(self.clone, "tests", "page")
        os.makedirs(page)
        for name in ("package.json", "package-lock.json"):
            shutil.copy2(os.path.join(SOURCE, "tests", "page", name), page)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for name, body in STAND_INS.items():
            write_script(os.path.join(self.bin, name), body)
        self.log = os.path.join(self.tmp, "calls.log")
        self.run_set = read_set("run")
        self.others = (read_set("package") | read_set("test")) - self.run_set

    def run_script(self, script, *args, installed=False):
        """The calls a script made, each as a list of words."""
        open(self.log, "w").close()
        env = {"PATH": f"{self.bin}:/usr/bin:/bin", "LOG": self.log, "HOME": self.tmp,
               "INSTALLED": "yes" if installed else "no", "RECORDER": self.recorder}
        done = subprocess.run([os.path.join(self.clone, "scripts", script), *args], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(self.log) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def installed_by(self, calls):
        """What apt-get install was asked for, and whether each apt-get ran through sudo."""
        asked = set()
        for i, call in enumerate(calls):
            if call[0] == "apt-get":
                self.assertEqual(calls[i - 1][:2], ["sudo", "apt-get"], f"apt-get run through sudo: {calls}")
                if "install" in call:
                    asked |= {word for word in call[call.index("install") + 1:] if not word.startswith("-")}
        return asked

    def test_run_on_a_machine_with_nothing_asks_for_the_run_set_only(self):
        calls = self.run_script("run.sh", "--some-argument")
        asked = self.installed_by(calls)
        self.assertEqual(asked & self.others, set(), "test-only packages asked for")
        self.assertEqual(asked, self.run_set)
        self.assertNotIn("npm", [c[0] for c in calls], "npm is a test tool")
        self.assertIn(["build.sh", os.path.join(self.clone, "build", "release"), "-DPLUMORA_TESTS=OFF",
                       "-DPLUMORA_BENCH=OFF"], calls)
        self.assertEqual(calls[-1], ["PlumoraSoundBoard", "--some-argument"], "the program started last")

    def test_run_on_a_machine_with_everything_installs_nothing(self):
        calls = self.run_script("run.sh", installed=True)
        self.assertEqual([c for c in calls if c[0] in ("apt-get", "sudo", "npm")], [])
        self.assertEqual(calls[-1], ["PlumoraSoundBoard"])

    def test_the_test_command_install_step_asks_for_every_set_and_the_npm_tools(self):
        # scripts/test.sh calls install-deps.sh without a set.
        calls = self.run_script("install-deps.sh")
        self.assertEqual(self.installed_by(calls), self.run_set | self.others)
        self.assertIn(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], calls)

    def test_an_unknown_set_is_refused(self):
        env = {"PATH": f"{self.bin}:/usr/bin:/bin", "LOG": self.log}
        done = subprocess.run([os.path.join(self.clone, "scripts", "install-deps.sh"), "tests"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn('no package set "tests"', done.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
