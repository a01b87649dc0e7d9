#!/usr/bin/env bash
# check-format.sh [--fix]: the C++ sources against the project's .clang-format
# (clang-format 14); lists the files that differ, or rewrites them with --fix.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
format=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format is missing"; exit 1; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# Each file checked by a clang-format of its own, on every processor at once.
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 4 -P "$(nproc)" sh -c '
  for f; do "$0" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "not formatted: $f (scripts/check-format.sh --fix)"; done' "$format")
[ -z "$bad" ] || { echo "$bad"; exit 1; }
