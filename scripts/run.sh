#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-deps.sh"
mkdir -p "$top/build"
"$top/scripts/build.sh" "$top/build/release" -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF
exe="$top/build/release/src/app/PlumoraSoundBoard"
if [ ! -x "$exe" ]; then
  echo "The desktop program is not built yet: only the libraries and their tests exist."
  exit 0
fi
exec "$exe" "$@"
