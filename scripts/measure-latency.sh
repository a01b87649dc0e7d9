#!/usr/bin/env bash
# Measures the sound path on a private PulseAudio server: the latency the Pulse
# streams report, and the time from Play to the first non-silent sample at a
# pipe sink. Usage: scripts/measure-latency.sh [plays]
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
"$top/scripts/build.sh" build/test -DPLUMORA_WERROR=ON >/dev/null || exit 1
# shellcheck source=/dev/null
source "$top/scripts/cleanup.sh"
# shellcheck source=/dev/null
source "$top/scripts/env.d/20-pulse.sh" || exit 1
build/test/bench/platform/pulse/pulse_latency "${1:-20}"
