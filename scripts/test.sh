#!/usr/bin/env bash
# The test command. In order:
#  1. scripts/install-deps.sh installs what is missing.
#  2. The workflows of CMakePresets.json (each: configure, build, ctest):
#       main        the program and every test, warnings as errors: the C++,
#                   Python and page tests, the lints (label lint), the device
#                   tests and the acceptance run once more on PipeWire (label
#                   pipewire). Each test starts the display and the sound
#                   server it needs, its own, so they all run side by side.
#       sanitizers  the platform-free modules and their tests, ASan + UBSan.
#       fuzz        each libFuzzer target, fuzzed for 15 s.
#     The last two run beside the first at the lowest priority until its
#     tests are done: those mostly wait on the clock (sound played in real
#     time, windows drawn), not on the processor.
#  3. The side workflows' summaries (all their output when one failed), then
#     the main pass's failed tests and its ctest summary line, last.
# PLUMORA_SOUND_SERVER=pipewire: every test on PipeWire. PLUMORA_JOBS: fewer
# build jobs than processors.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh || exit 1
export CMAKE_BUILD_PARALLEL_LEVEL=${PLUMORA_JOBS:-$(nproc)} CTEST_PARALLEL_LEVEL=$(nproc)
logs=$(mktemp -d)

# The side workflows keep to this session, where their niceness counts
# against the main tree's (the kernel shares the processors between sessions
# first); their process group goes when this script ends.
set -m
nice -n 19 bash -c 'cmake --workflow --preset sanitizers && cmake --workflow --preset fuzz' \
  </dev/null >"$logs/side.log" 2>&1 &
side=$!
set +m
trap 'kill -- -$side 2>/dev/null; rm -rf "$logs"' EXIT

cmake --workflow --preset main 2>&1 | tee "$logs/main.log"
main=${PIPESTATUS[0]}
# Nothing waits on the clock any more (lowering a niceness needs root).
renice -n 0 -g "$side" >/dev/null 2>&1 || true
wait "$side"; side_status=$?

echo
if [ "$side_status" -ne 0 ]; then
  echo "== sanitizers and fuzz: FAILED"
  cat "$logs/side.log"
else
  echo "== sanitizers and fuzz"
  grep -E '^(Test project|[0-9]+% tests passed)' "$logs/side.log"
fi
echo "== main"
sed -n '/^The following tests FAILED:/,/^[^ \t]/{/^[ \t]/p}' "$logs/main.log"
grep -E '^[0-9]+% tests passed' "$logs/main.log" || echo "the main workflow stopped before its tests"
[ "$main" -eq 0 ] && [ "$side_status" -eq 0 ]
