#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets (clang) into build/fuzz and
# runs each of them for SECONDS (default 60), side by side, starting from the
# seed inputs in fuzz/corpus/<target>. Exits non-zero when a target crashes;
# the crashing input is kept in build/fuzz/artifacts/.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
dir="$top/build/fuzz"
targets=(read_library json_value request)
mkdir -p "$top/build"
# Same configuration as the test command's fuzz build, but only the fuzz
# targets are built here.
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DPLUMORA_FUZZ=ON -DPLUMORA_PLATFORM=OFF -DPLUMORA_TESTS=OFF \
    -DPLUMORA_BENCH=OFF >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
fi
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >"$dir.fuzz-build.log" 2>&1 || {
  cat "$dir.fuzz-build.log"; echo "fuzz build failed"; exit 1; }

mkdir -p "$dir/artifacts"
pids=()
for t in "${targets[@]}"; do
  exe="$dir/fuzz/fuzz_$t"
  work="$dir/corpus/$t"   # grows between runs; the seeds stay untouched
  mkdir -p "$work"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$work" "$top/fuzz/corpus/$t" >"$dir/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/${targets[$i]}.log" | grep -o '[0-9]*$')
    echo "fuzz ${targets[$i]}: ${runs:-?} inputs in ${seconds}s, no crash"
  else
    echo "fuzz ${targets[$i]}: FAILED (log: $dir/${targets[$i]}.log)"
    tail -n 40 "$dir/${targets[$i]}.log"
    status=1
  fi
done
exit $status
