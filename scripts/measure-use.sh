#!/usr/bin/env bash
# Measures the program in use, from outside, on the test services (a private
# Xvfb with Openbox and a private PulseAudio, started when DISPLAY or
# PULSE_SERVER are not set):
#   - a click on a pad to the first non-silent sample at the monitor sink, and a
#     global hotkey press to the first sample (median and maximum of the tries;
#     the press or release is sent through XTEST, the sample is timed by when the
#     pipe sink hands it over);
#   - the CPU of the whole program (the program and its WebKit processes, from
#     /proc/<pid>/stat) over 30 s of 16 looping voices routed to three devices
#     ("Monitor Speakers", "CABLE Input", "Stream Out") with the board's meters
#     moving, in percent of one core; then the same with the window minimised,
#     then one voice (one pad's meter and the sidebar's moving) shown, and at rest (nothing playing) shown and minimised, with --mic also with
#     the microphone routed to CABLE Input, then at rest with no route shown,
#     minimised and hidden in the tray. Each figure is split into the page
#     (the web process, and the program's main thread, which draws the web
#     view's frames), the audio side (the named PulseAudio threads: main
#     output, routed outputs, microphone) and the rest of the program, with
#     the "playback" events the page received a second and each thread's
#     wake-ups a second;
#   - with --floor, also the floor under the page's cost measured the same way:
#     a bare WebKitGTK window of the program's size and WebKit settings whose
#     page changes one text node ten times a second (scripts/measure_floor.py),
#     once the program is gone, and the page's share of the 16-voice and the
#     one-voice case in times the floor;
#   - with --loud, the 16 voices near full scale (their pad meters' bars near
#     full height, the mix at its limit), in place of quiet ones;
#   - with --direct, the two times with no route at all: the sound on the
#     default output ("Default Speakers"), read there, to tell the routes' share;
#   - with --memory MINUTES, the memory (PSS) of the program and its web
#     processes after start and while a sound plays with 100 sounds in the
#     library, through scripts/measure-startup.sh --play.
# The program is the WebDriver build (PLUMORA_AUTOMATION), which the page is
# driven through to set routing and start voices; the times are taken from
# real X input to the sink.
#
# Usage: scripts/measure-use.sh [--tries N] [--cpu-seconds S] [--direct]
#          [--mic] [--loud] [--floor] [--memory MINUTES] [--no-build]
#          [--program PATH]
# (--program: that build of the program, for example an older one, and no build)
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top" || exit 1

tries=20 cpu_seconds=30 memory=0 build=1 direct=0 mic=0 loud=0 floor=0 exe=
while [ $# -gt 0 ]; do
  case $1 in
    --tries) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 wants a whole number" >&2; exit 2; }; tries=$2; shift 2 ;;
    --cpu-seconds) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 wants whole seconds" >&2; exit 2; }; cpu_seconds=$2; shift 2 ;;
    --memory) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 wants whole minutes" >&2; exit 2; }; memory=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --direct) direct=1; shift ;;
    --mic) mic=1; shift ;;
    --loud) loud=1; shift ;;
    --floor) floor=1; shift ;;
    --program) [ -x "${2:-}" ] || { echo "$1 wants a program" >&2; exit 2; }; exe=$(realpath "$2"); build=0; shift 2 ;;
    -h|--help) sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  "$top/scripts/build.sh" build/test -DPLUMORA_WERROR=ON -DPLUMORA_AUTOMATION=ON >/dev/null || exit 1
fi
[ -n "$exe" ] || exe="$top/build/test/src/app/PlumoraSoundBoard"
[ -x "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
for tool in WebKitWebDriver xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

# shellcheck source=/dev/null
source "$top/scripts/cleanup.sh"
trap 'exit 130' INT TERM
if [ -z "${DISPLAY:-}" ]; then
  # shellcheck source=/dev/null
  source "$top/scripts/env.d/10-xvfb.sh" >/dev/null || { echo "could not start Xvfb" >&2; exit 1; }
fi
if [ -z "${PULSE_SERVER:-}" ]; then
  # shellcheck source=/dev/null
  source "$top/scripts/env.d/20-pulse.sh" >/dev/null || { echo "could not start PulseAudio" >&2; exit 1; }
fi
if command -v openbox >/dev/null && ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  openbox --sm-disable >/dev/null 2>&1 &
  PLUMORA_CLEANUP+=("kill $!")
fi

work=$(mktemp -d /tmp/plumora-use.XXXXXX)
PLUMORA_CLEANUP+=("rm -rf '$work'")
echo "Plumora SoundBoard in use, on display $DISPLAY; $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg)"
PYTHONPATH="$top/tests/support/python" python3 "$top/scripts/measure_use.py" "$exe" "$work" "$tries" "$cpu_seconds" "$direct" "$mic" "$loud" "$floor" || exit 1
status=0
if [ "$memory" -gt 0 ]; then
  echo "memory: scripts/measure-startup.sh --sounds 100 --play $memory"
  "$top/scripts/measure-startup.sh" -n 1 --sounds 100 --play "$memory" --program "$exe" || status=1
fi
exit $status
