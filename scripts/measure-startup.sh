#!/usr/bin/env bash
# Measures the program's start from outside: the time from exec to the main
# window being mapped and to its first paint (the first capture of the window
# that is not one flat colour), when it settles (no change between captures for
# the settle time), and then the resident memory (RSS, and PSS where
# /proc/<pid>/smaps_rollup is readable) of the program and of every process it
# started (the WebKit network and web processes).
#
# Each run starts with a fresh, empty data home. Cache and config homes are
# private to one measurement and kept across its runs, so run 1 is a first
# start and runs 2 onwards are warm starts.
#
# Without DISPLAY a private Xvfb is started (and the program gets no session
# bus and no accessibility bus, as in the tests); without PULSE_SERVER a private
# PulseAudio. A display that is given is used as it is: the main window must not
# be covered while it is captured.
#
# Usage: scripts/measure-startup.sh [-n RUNS] [--settle SECONDS]
#          [--timeout SECONDS] [--shots DIR] [--dark] [--sounds N]
#          [--play MINUTES] [--no-build] [--program PATH]
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top" || exit 1

runs=5 settle=2 timeout=60 shots="" build=1 dark=0 sounds=0 play=0 exe="$top/build/release/src/app/PlumoraSoundBoard"
usage() {
  sed -n '/^# Usage:/,/^set /p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
  cat <<'EOF'
  -n, --runs N       number of starts (default 5); run 1 is the first start
  --settle S         the window counts as settled after S seconds without a
                     change (default 2); memory is read then
  --timeout S        give up on a run after S seconds (default 60)
  --shots DIR        keep the first capture, the first-paint and the settled
                     capture of each run
  --dark             each run starts with a saved library in the dark theme
  --sounds N         each run starts with a saved library of N sounds
  --play MINUTES     after the last run has settled, play a looping sound (by
                     its global hotkey F9) for MINUTES and print the memory of
                     the program and its web processes every 30 seconds
  --no-build         use build/release as it is
  --program PATH     measure this build of the program (no build)
EOF
}
positive() {
  if ! [[ $2 =~ ^[0-9]+([.][0-9]+)?$ ]] || [[ $2 =~ ^0+([.]0*)?$ ]]; then
    echo "$1 wants a positive number, not '$2'" >&2
    exit 2
  fi
}
while [ $# -gt 0 ]; do
  case $1 in
    -n|--runs) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 wants a whole number of runs" >&2; exit 2; }; runs=$2; shift 2 ;;
    --settle) positive "$1" "${2:-}"; settle=$2; shift 2 ;;
    --timeout) positive "$1" "${2:-}"; timeout=$2; shift 2 ;;
    --shots) [ -n "${2:-}" ] || { echo "--shots wants a folder" >&2; exit 2; }; shots=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --program) [ -n "${2:-}" ] || { echo "--program wants a path" >&2; exit 2; }; exe=$(realpath "$2"); build=0; shift 2 ;;
    --dark) dark=1; shift ;;
    --play) [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$1 wants a whole number of minutes" >&2; exit 2; }; play=$2; shift 2 ;;
    --sounds) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "$1 wants a whole number of sounds" >&2; exit 2; }; sounds=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ "$build" = 1 ]; then
  "$top/scripts/install-deps.sh" >/dev/null || exit 1
  mkdir -p "$top/build"
  "$top/scripts/build.sh" "$top/build/release" -DPLUMORA_TESTS=OFF -DPLUMORA_BENCH=OFF >/dev/null || exit 1
fi
[ -x "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
for tool in xdotool xwd convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

# shellcheck source=/dev/null
source "$top/scripts/cleanup.sh"
trap 'exit 130' INT TERM

bare=0
if [ -z "${DISPLAY:-}" ]; then
  # shellcheck source=/dev/null
  source "$top/scripts/env.d/10-xvfb.sh" >/dev/null || { echo "could not start Xvfb" >&2; exit 1; }
  bare=1
fi
if [ -z "${PULSE_SERVER:-}" ]; then
  # shellcheck source=/dev/null
  source "$top/scripts/env.d/20-pulse.sh" >/dev/null || { echo "could not start PulseAudio" >&2; exit 1; }
fi

work=$(mktemp -d /tmp/plumora-startup.XXXXXX)
PLUMORA_CLEANUP+=("rm -rf '$work'")
mkdir -p "$work/cache" "$work/config"
[ -n "$shots" ] && { mkdir -p "$shots" || exit 1; }
# The program of the run in progress, stopped (with its web processes) on exit.
running=""
stop_running() { [ -z "$running" ] || stop_program "$running"; }
PLUMORA_CLEANUP+=(stop_running)

# Microseconds since the epoch, in NOW (no subshell: it is taken in tight loops).
now() { local t=$EPOCHREALTIME; NOW=$((10#${t//[.,]/})); }
ms() { echo $(( ($1 + 500) / 1000 )); }
to_us() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }'; }
settle_us=$(to_us "$settle")
timeout_us=$(to_us "$timeout")

# All processes below $1 (children, their children, ...), in pid order.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      found[root] = 1
      do { more = 0
           for (p in parent) if (!(p in found) && (parent[p] in found)) { found[p] = 1; more = 1 }
      } while (more)
      for (p in found) if (p != root) print p
    }' | sort -n
}
# The program file's name of a process (comm is cut at 15 characters).
proc_name() {
  local argv0
  argv0=$(tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | head -1)
  [ -n "$argv0" ] || argv0=$(cat "/proc/$1/comm" 2>/dev/null)
  basename "${argv0:-?}"
}
# "RSS PSS" in KiB; PSS is "-" where smaps_rollup cannot be read.
proc_mem() {
  local rss pss
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null)
  echo "${rss:-0} ${pss:--}"
}
mib() { if [ "$1" = - ]; then echo -; else awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; fi; }

# A capture is blank when it is one flat colour: what the window shows before
# the page has painted anything.
declare -A flat_of=()
is_flat() {
  local sum=$1 file=$2
  if [ -z "${flat_of[$sum]:-}" ]; then
    local colours
    colours=$(convert "xwd:$file" -format '%k' info: 2>/dev/null)
    if [ "$colours" = 1 ]; then flat_of[$sum]=yes; else flat_of[$sum]=no; fi
  fi
  [ "${flat_of[$sum]}" = yes ]
}

stop_program() {
  local pid=$1 kids i
  kids=$(descendants "$pid")
  kill "$pid" 2>/dev/null
  for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  # Web processes end when their parent goes; make sure before the next run.
  for i in $kids; do kill "$i" 2>/dev/null; done
  for ((i = 0; i < 50; i++)); do
    local alive=0 k
    for k in $kids; do kill -0 "$k" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for i in $kids; do kill -9 "$i" 2>/dev/null; done
}

# Memory while a sound plays: the program and its web processes, every 30 s.
play_and_watch() {
  local pid=$1 i p rss pss line total
  xdotool key F9
  echo "    playing for $play min (one looping sound; playback events 10 times a second):"
  for ((i = 0; i <= play * 2; i++)); do
    [ "$i" -gt 0 ] && sleep 30
    kill -0 "$pid" 2>/dev/null || { echo "    the program ended while playing" >&2; return 1; }
    line="" total=0
    for p in "$pid" $(descendants "$pid"); do
      read -r rss pss < <(proc_mem "$p")
      [ "$rss" = 0 ] && continue
      line+=$(printf '  %s RSS %s PSS %s' "$(proc_name "$p")" "$(mib "$rss")" "$(mib "$pss")")
      [ "$pss" != - ] && total=$((total + pss))
    done
    printf '    %4ds%s  total PSS %s MiB\n' $((i * 30)) "$line" "$(mib "$total")"
  done
}

# "1234 ms (step 56)" for an event of a run, "-" when it did not happen.
event() {
  local v=${R[$1,$2]:-}
  if [ -z "$v" ]; then echo -; else echo "$(ms "$v") ms (step $(ms "${R[$1,$2_step]}"))"; fi
}

# Results: R[run,key] with times in microseconds and memory in KiB.
declare -A R=()
labels=()   # process labels in the order first seen

measure_run() {
  local run=$1 home="$work/run$1" pid start id="" sum prev="" file t_map t_paint="" t_settled=""
  local t_change=0 caps=0
  mkdir -p "$home/data"
  if [ "$dark" = 1 ] || [ "$sounds" -gt 0 ] || [ "$play" -gt 0 ]; then
    mkdir -p "$home/data/com.plumora.soundboard/sounds"
    python3 "$top/scripts/startup_library.py" "$home/data/com.plumora.soundboard" "$dark" "$sounds" "$play"
  fi
  local -a env=(XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config")
  [ $bare = 1 ] && env+=(NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus)
  # The clock starts in the child right before exec.
  (
    export "${env[@]}"
    exec >"$home/stdout" 2>"$home/stderr"
    t=$EPOCHREALTIME
    echo "${t//[.,]/}" >"$home/exec-time"
    exec "$exe"
  ) &
  pid=$!
  running=$pid

  local deadline t_try t_prev_try
  while [ ! -s "$home/exec-time" ]; do sleep 0.001; done
  start=$(( 10#$(cat "$home/exec-time") ))
  deadline=$((start + timeout_us))
  # Each event is timed by the end of the first look that saw it; it happened
  # after the start of the look before (the step printed beside it).
  now; t_try=$NOW
  while :; do
    t_prev_try=$t_try
    now; t_try=$NOW
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Plumora SoundBoard$' 2>/dev/null | head -1)
    now
    [ -n "$id" ] && break
    if ! kill -0 "$pid" 2>/dev/null || [ "$NOW" -gt "$deadline" ]; then
      echo "run $run: the main window did not show; standard error:" >&2
      cat "$home/stderr" >&2
      stop_program "$pid"
      running=""
      return 1
    fi
  done
  t_map=$NOW
  R[$run,mapped_step]=$((NOW - t_prev_try))

  # Captures until the window has stayed the same for the settle time.
  file="$home/capture.xwd"
  t_try=$t_map
  while :; do
    t_prev_try=$t_try
    now; t_try=$NOW
    if xwd -silent -id "$id" >"$file" 2>/dev/null; then
      now
      caps=$((caps + 1))
      [ "$caps" = 1 ] && [ -n "$shots" ] && convert "xwd:$file" "$shots/run$run-first-frame.png" 2>/dev/null
      sum=$(md5sum <"$file")
      if [ "$sum" != "$prev" ]; then
        if [ -z "$t_paint" ] && ! is_flat "$sum" "$file"; then
          t_paint=$NOW
          R[$run,paint_step]=$((NOW - t_prev_try))
          [ -n "$shots" ] && convert "xwd:$file" "$shots/run$run-first-paint.png" 2>/dev/null
        fi
        prev=$sum
        t_change=$NOW
        R[$run,settled_step]=$((NOW - t_prev_try))
        cp "$file" "$home/settled.xwd"
      elif [ -n "$t_paint" ] && [ $((NOW - t_change)) -ge "$settle_us" ]; then
        t_settled=$t_change
        break
      fi
    else
      now
    fi
    if ! kill -0 "$pid" 2>/dev/null || [ "$NOW" -gt "$deadline" ]; then break; fi
  done
  [ -n "$shots" ] && [ -f "$home/settled.xwd" ] && convert "xwd:$home/settled.xwd" "$shots/run$run-settled.png" 2>/dev/null

  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run $run: the program ended during start; standard error:" >&2
    cat "$home/stderr" >&2
    wait "$pid" 2>/dev/null
    running=""
    return 1
  fi
  R[$run,mapped]=$((t_map - start))
  R[$run,paint]=${t_paint:+$((t_paint - start))}
  R[$run,settled]=${t_settled:+$((t_settled - start))}

  # Memory once the window has settled (or the run timed out).
  local p name n rss pss total_rss=0 total_pss=0 web_rss=0 web_pss=0 pss_ok=1
  declare -A count=()
  local -a procs=("$pid")
  mapfile -t -O 1 procs < <(descendants "$pid")
  R[$run,procs]=""
  for p in "${procs[@]}"; do
    name=$(proc_name "$p")
    count[$name]=$(( ${count[$name]:-0} + 1 ))
    n=$name
    # A web process per window, numbered in start order (the main window's
    # page is loaded first).
    if [ "$p" != "$pid" ]; then
      case $name in WebKitWebProcess) n="$name ${count[$name]}" ;; esac
    fi
    read -r rss pss < <(proc_mem "$p")
    [ "$rss" = 0 ] && continue   # gone meanwhile
    R[$run,rss,$n]=$rss
    R[$run,pss,$n]=$pss
    R[$run,pid,$n]=$p
    R[$run,procs]+="$n"$'\n'
    local seen=0 l
    for l in "${labels[@]}"; do [ "$l" = "$n" ] && seen=1; done
    [ $seen = 0 ] && labels+=("$n")
    total_rss=$((total_rss + rss))
    if [ "$pss" = - ]; then pss_ok=0; else total_pss=$((total_pss + pss)); fi
    if [ "$p" != "$pid" ]; then
      web_rss=$((web_rss + rss))
      [ "$pss" != - ] && web_pss=$((web_pss + pss))
    fi
  done
  R[$run,rss,children]=$web_rss
  R[$run,rss,total]=$total_rss
  if [ $pss_ok = 1 ]; then
    R[$run,pss,children]=$web_pss
    R[$run,pss,total]=$total_pss
  else
    R[$run,pss,children]=-
    R[$run,pss,total]=-
  fi
  printf 'run %d%s: window mapped %s, first paint %s, settled %s (%d captures)\n' "$run" \
    "$([ "$run" = 1 ] && echo " (first start)" || echo " (warm)")" \
    "$(event "$run" mapped)" "$(event "$run" paint)" "$(event "$run" settled)" "$caps"
  while IFS= read -r n; do
    [ -n "$n" ] || continue
    printf '    %-24s pid %-8s RSS %8s MiB   PSS %8s MiB\n' "$n" "${R[$run,pid,$n]}" \
      "$(mib "${R[$run,rss,$n]}")" "$(mib "${R[$run,pss,$n]}")"
  done <<<"${R[$run,procs]}"
  printf '    %-24s %-12s RSS %8s MiB   PSS %8s MiB\n' "web processes" "" \
    "$(mib "${R[$run,rss,children]}")" "$(mib "${R[$run,pss,children]}")"
  printf '    %-24s %-12s RSS %8s MiB   PSS %8s MiB\n' "total" "" \
    "$(mib "${R[$run,rss,total]}")" "$(mib "${R[$run,pss,total]}")"
  [ -z "$t_paint" ] && echo "    the window showed no content within ${timeout}s" >&2
  if [ "$play" -gt 0 ] && [ "$run" = "$runs" ]; then play_and_watch "$pid"; fi
  [ -n "$t_paint" ] && [ -z "$t_settled" ] && echo "    the window kept changing until the run's timeout" >&2

  stop_program "$pid"
  running=""
  rm -rf "$home"
  return 0
}

# Median of the numbers on standard input (blank and "-" are left out); "-"
# when there are none.
median() {
  grep -E '^[0-9]+$' | sort -n | awk '
    { v[NR] = $1 }
    END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%d\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# The values of key $1 for runs $2 to $3, one a line.
values() { local r; for ((r = $2; r <= $3; r++)); do echo "${R[$r,$1]:-}"; done; }
# Converts with $1 unless the value is "-".
shown() { if [ "$2" = - ]; then echo -; else "$1" "$2"; fi; }

echo "Plumora SoundBoard start-up, $runs runs on display $DISPLAY$([ $bare = 1 ] && echo " (private Xvfb)");" \
  "$(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg) at the start"
ok=0
for ((run = 1; run <= runs; run++)); do
  measure_run "$run" && ok=$((ok + 1))
done
[ "$ok" = "$runs" ] || { echo "$((runs - ok)) of $runs runs failed" >&2; exit 1; }

row() {   # label, key, converter
  local first warm=- all
  first=$(values "$2" 1 1 | median)
  all=$(values "$2" 1 "$runs" | median)
  [ "$runs" -gt 1 ] && warm=$(values "$2" 2 "$runs" | median)
  printf '%-36s %12s %14s %12s\n' "$1" "$(shown "$3" "$first")" "$(shown "$3" "$warm")" "$(shown "$3" "$all")"
}
echo
printf '%-36s %12s %14s %12s\n' "median" "first start" "warm (2..$runs)" "all runs"
row "window mapped (ms)" mapped ms
row "first paint (ms)" paint ms
row "settled (ms)" settled ms
for l in "${labels[@]}"; do
  row "$l RSS (MiB)" "rss,$l" mib
  row "$l PSS (MiB)" "pss,$l" mib
done
row "web processes RSS (MiB)" rss,children mib
row "web processes PSS (MiB)" pss,children mib
row "total RSS (MiB)" rss,total mib
row "total PSS (MiB)" pss,total mib
