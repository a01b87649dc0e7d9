#!/usr/bin/env bash
# Installs what is missing, lints the page and the Python, checks the C++ format, builds
# everything (warnings as errors), builds the platform-free modules again with
# AddressSanitizer and UBSan and the fuzz targets, then runs every test with
# the test services (a virtual X display, a private sound server) started.
# It also holds the includes, CMake targets and docs to src/modules.txt.
# PLUMORA_SOUND_SERVER=pipewire runs everything on PipeWire; by default the
# tests run on PulseAudio and the device tests once more on PipeWire.
#
# Most of the tests wait on the clock (sound played in real time, windows
# drawn), so the work that needs the processor goes on beside them: the lints
# beside the main build, the sanitizer and fuzz builds at the lowest priority
# beside the tests (raised again once the tests are done, so that a busy
# machine cannot starve them), and the PipeWire pass on services of its own
# beside the main one.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
logs=$(mktemp -d)
# The process group of each job started beside the others, by its name.
declare -A job_groups=()
stop_background() {
  local pid
  for pid in "${job_groups[@]}"; do kill -- "-$pid" 2>/dev/null; done
  rm -rf "$logs"
}
trap stop_background EXIT

passed=0; failed=0; status=0
count() {
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}
# check NAME COMMAND...: one check that counts as one test binary.
check() {
  local name=$1; shift
  echo "== $name"
  "$@"; count $?
}
# start NAME COMMAND...: runs COMMAND (a program or a function) in a process
# group of its own, its output kept in the log NAME; finish NAME prints that log
# and gives COMMAND's status. The group stays in this session: the kernel shares
# the processors between sessions first, so a niceness only counts within one.
start() {
  local name=$1; shift
  set -m
  "$@" </dev/null >"$logs/$name.log" 2>&1 &
  job_groups[$name]=$!
  set +m
}
finish() {
  local name=$1 rc
  wait "${job_groups[$name]}"; rc=$?
  cat "$logs/$name.log"
  return $rc
}
# run_ctest DIR ARGS...: one ctest run on the test services, whose tests count
# one each.
run_ctest() {
  local dir=$1 log=$logs/ctest.log line total fails; shift
  echo "== ctest $dir"
  "$top/scripts/with-services.sh" ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails)); failed=$((failed + fails))
  fi
}

# The sanitizer and fuzz builds, at the lowest priority until the tests are done.
side_builds() {
  renice -n 19 -p "$BASHPID" >/dev/null
  echo "== build (AddressSanitizer + UBSan, platform-free modules)"
  "$top/scripts/build.sh" build/asan -DPLUMORA_WERROR=ON -DPLUMORA_SANITIZE=ON \
    -DPLUMORA_PLATFORM=OFF -DPLUMORA_BENCH=OFF || return 1
  echo "== build (fuzz targets)"
  "$top/scripts/build.sh" build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLUMORA_FUZZ=ON -DPLUMORA_PLATFORM=OFF -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF
}

"$top/scripts/install-deps.sh" || exit 1
mkdir -p build

start lint tests/page/node_modules/.bin/eslint -c tests/page/eslint.config.js frontend
start pyflakes bash -c 'find bench scripts tests -name node_modules -prune -o -name "*.py" -print0 | xargs -0 pyflakes3'
start format "$top/scripts/check-format.sh"
start side_builds side_builds
echo "== build (warnings as errors)"
"$top/scripts/build.sh" build/test -DPLUMORA_WERROR=ON -DPLUMORA_AUTOMATION=ON || exit 1
echo "== lint (eslint over frontend/)"; finish lint; count $?
echo "== lint (pyflakes over the project's Python)"; finish pyflakes; count $?
echo "== format (clang-format, .clang-format)"; finish format; count $?
check "modules (the includes, CMake targets and docs against src/modules.txt)" \
  python3 "$top/scripts/check-modules.py" build/test

# The device tests and the acceptance run once more on PipeWire (through
# pipewire-pulse, as most desktops run now), unless everything runs there.
pipewire_pass=
if [ "${PLUMORA_SOUND_SERVER:-pulseaudio}" != pipewire ]; then
  pipewire_pass=1
  start pipewire env PLUMORA_SOUND_SERVER=pipewire "$top/scripts/with-services.sh" \
    ctest --test-dir build/test --output-on-failure -R '^(pulse_.*|acceptance_test)$'
fi
run_ctest build/test -j"$(nproc)"
if [ -n "$pipewire_pass" ]; then
  echo "== device tests and acceptance run on PipeWire"
  finish pipewire; count $?
fi
# Nothing waits on the clock any more: the side builds may have the machine
# (lowering a niceness needs root; elsewhere they go on as they are).
renice -n 0 -g "${job_groups[side_builds]}" >/dev/null 2>&1 || true

finish side_builds || exit 1
# The sanitizer tests and the fuzz run side by side: neither needs the other's
# processors for long.
start fuzz "$top/scripts/fuzz.sh" 15
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan -j"$(nproc)"
echo "== fuzz (short run)"; finish fuzz; count $?

echo
echo "test binaries: $passed passed, $failed failed"
exit $status
