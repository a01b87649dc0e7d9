#!/usr/bin/env bash
# Installs what building and running the program needs (the run set of
# scripts/packages, no test tools), builds the program and starts it with the
# arguments given.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh" run
mkdir -p "$top/build"
"$top/scripts/build.sh" "$top/build/release" -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF
exe="$top/build/release/src/app/PlumoraSoundBoard"
if [ ! -x "$exe" ]; then
  echo "run.sh: the build made no program at $exe" >&2
  exit 1
fi
exec "$exe" "$@"
