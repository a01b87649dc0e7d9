#!/usr/bin/env bash
# Installs what is missing, builds everything (warnings as errors), builds the
# platform-free modules again with AddressSanitizer and UBSan, starts the test
# services (a virtual X display, a private sound server) and runs every test.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/install-deps.sh" || exit 1
mkdir -p build

echo "== build (warnings as errors)"
"$top/scripts/build.sh" build/test -DPLUMORA_WERROR=ON -DPLUMORA_AUTOMATION=ON || exit 1
echo "== build (AddressSanitizer + UBSan, platform-free modules)"
"$top/scripts/build.sh" build/asan -DPLUMORA_WERROR=ON -DPLUMORA_SANITIZE=ON \
  -DPLUMORA_PLATFORM=OFF -DPLUMORA_BENCH=OFF || exit 1
if [ -f fuzz/CMakeLists.txt ]; then
  echo "== build (fuzz targets)"
  "$top/scripts/build.sh" build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPLUMORA_FUZZ=ON -DPLUMORA_PLATFORM=OFF -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF || exit 1
fi

# Test services: a private display and sound server, stopped on exit.
# shellcheck source=services.sh
source "$top/scripts/services.sh"

passed=0; failed=0; status=0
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
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan

if [ -x scripts/fuzz.sh ] && [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz (short run)"
  if "$top/scripts/fuzz.sh" 15; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
fi

echo
echo "test binaries: $passed passed, $failed failed"
exit $status
