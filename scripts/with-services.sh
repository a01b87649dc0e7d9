#!/usr/bin/env bash
# Runs one command with the test services (a private virtual X display and
# sound server), stopped again when it ends:
#   scripts/with-services.sh ctest --test-dir build/test -R gtk_
set -uo pipefail
# shellcheck source=services.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/services.sh"
"$@"
