#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets (the "fuzz" preset of
# CMakePresets.json, clang, into build/fuzz) and fuzzes each of them for
# SECONDS (default 60), side by side, from the seed inputs in
# fuzz/corpus/<target> and what earlier runs found. Exits non-zero when a
# target crashes; the crashing input is kept in build/fuzz/artifacts/.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mkdir -p build
export CMAKE_BUILD_PARALLEL_LEVEL=${PLUMORA_JOBS:-$(nproc)}
cmake --preset fuzz >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
cmake --build --preset fuzz || exit 1
PLUMORA_FUZZ_SECONDS=${1:-60} ctest --preset fuzz -j 3
