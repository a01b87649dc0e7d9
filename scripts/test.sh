#!/usr/bin/env bash
# Installs what is missing, lints the page and the Python, checks the C++ format, builds
# everything (warnings as errors), builds the platform-free modules again with
# AddressSanitizer and UBSan and the fuzz targets, then runs every test with
# the test services (a virtual X display, a private sound server) started.
# It also holds the includes, CMake targets and docs to src/modules.txt.
# PLUMORA_SOUND_SERVER=pipewire runs everything on PipeWire; by default the
# tests run on PulseAudio and the device tests once more on PipeWire.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

passed=0; failed=0; status=0
# check NAME COMMAND...: one check that counts as one test binary.
check() {
  local name=$1; shift
  echo "== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
}

if [ "${PLUMORA_TEST_STAGE:-build}" = build ]; then
  "$top/scripts/install-deps.sh" || exit 1
  mkdir -p build

  check "lint (eslint over frontend/)" \
    tests/page/node_modules/.bin/eslint -c tests/page/eslint.config.js frontend
  check "lint (pyflakes over the project's Python)" \
    bash -c 'find bench scripts tests -name node_modules -prune -o -name "*.py" -print0 | xargs -0 pyflakes3'
  check "format (clang-format, .clang-format)" "$top/scripts/check-format.sh"

  echo "== build (warnings as errors)"
  "$top/scripts/build.sh" build/test -DPLUMORA_WERROR=ON -DPLUMORA_AUTOMATION=ON || exit 1
  check "modules (the includes, CMake targets and docs against src/modules.txt)" \
    python3 "$top/scripts/check-modules.py" build/test
  echo "== build (AddressSanitizer + UBSan, platform-free modules)"
  "$top/scripts/build.sh" build/asan -DPLUMORA_WERROR=ON -DPLUMORA_SANITIZE=ON \
    -DPLUMORA_PLATFORM=OFF -DPLUMORA_BENCH=OFF || exit 1
  echo "== build (fuzz targets)"
  "$top/scripts/build.sh" build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLUMORA_FUZZ=ON -DPLUMORA_PLATFORM=OFF -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF || exit 1

  # The tests run with the test services up; the checks' counts go along.
  PLUMORA_TEST_STAGE=run PLUMORA_CHECKS="$passed $failed $status" \
    exec "$top/scripts/with-services.sh" bash "$top/scripts/test.sh"
fi

read -r passed failed status <<<"${PLUMORA_CHECKS:-0 0 0}"
run_ctest() {
  local dir=$1 log
  log=$(mktemp)
  echo "== ctest $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails)); failed=$((failed + fails))
  fi
  rm -f "$log"
}
run_ctest build/test
# The device tests and the acceptance run once more on PipeWire (through
# pipewire-pulse, as most desktops run now), unless everything ran there.
if [ "${PLUMORA_SOUND_SERVER:-pulseaudio}" != pipewire ]; then
  check "device tests and acceptance run on PipeWire" env PLUMORA_SOUND_SERVER=pipewire \
    "$top/scripts/with-services.sh" ctest --test-dir build/test --output-on-failure \
    -R '^(pulse_.*|acceptance_test)$'
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan

check "fuzz (short run)" "$top/scripts/fuzz.sh" 15

echo
echo "test binaries: $passed passed, $failed failed"
exit $status
