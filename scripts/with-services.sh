#!/usr/bin/env bash
# Runs one command with the test services of scripts/env.d (a private virtual
# X display and sound server), stopped again when it ends:
#   scripts/with-services.sh ctest --test-dir build/test -R gtk_
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=/dev/null
source "$top/scripts/cleanup.sh"
for f in "$top"/scripts/env.d/*.sh; do
  [ -f "$f" ] || continue
  # shellcheck source=/dev/null
  source "$f" || { echo "test service failed to start: $f"; exit 1; }
done
"$@"
