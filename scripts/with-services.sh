#!/usr/bin/env bash
# Runs one command with test services of its own, started before it and
# stopped by process id when it ends (scripts/env.d): "x11", a private virtual
# X display; "pulse", a private sound server (PulseAudio, or PipeWire when
# PLUMORA_SOUND_SERVER=pipewire). The services are named before "--", or
# without it the command gets both:
#   scripts/with-services.sh x11 pulse -- build/test/tests/platform/gtk/gtk_program_test
#   scripts/with-services.sh python3 tests/acceptance/acceptance_test.py ...
# Each test that needs a service gets its own this way (CMake's SERVICES), so
# ctest needs no wrapper. Exits with the command's status.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
services=(x11 pulse)
for arg in "$@"; do
  if [ "$arg" = -- ]; then
    services=()
    while [ "$1" != -- ]; do services+=("$1"); shift; done
    shift
    break
  fi
done
[ $# -gt 0 ] || { echo "usage: $0 [x11] [pulse] -- COMMAND..." >&2; exit 2; }
# shellcheck source=/dev/null
source "$top/scripts/cleanup.sh"
# A test stopped at its time limit is sent a signal: its services go with it.
trap 'exit 143' TERM
trap 'exit 130' INT
for service in "${services[@]}"; do
  case $service in
    x11) script=10-xvfb.sh ;;
    pulse) script=20-pulse.sh ;;
    *) echo "no test service \"$service\" (x11, pulse)" >&2; exit 2 ;;
  esac
  # shellcheck source=/dev/null
  source "$top/scripts/env.d/$script" || { echo "test service failed to start: $service"; exit 1; }
done
"$@"
