# Sourced by scripts/with-services.sh (and the measurement scripts): a private
# sound server (PulseAudio, or PipeWire with pipewire-pulse) for the tests that need a real sound server. It has its own
# socket and runtime directory (unique per run, so several runs can share a
# machine), talks to no D-Bus, never exits when idle, and is stopped by its
# process id.
#
# Sinks (description / sink name):
#   "Default Speakers" default_speakers (the default sink, float32le)
#   "CABLE Input"      cable_input
#   "Stream Out"       stream_out
#   "Monitor Speakers" monitor_speakers
#   "S16 Speakers"     s16_speakers     (s16le)
#   "S24 Speakers"     s24_speakers     (s24le)
#   "S32 Speakers"     s32_speakers     (s32le)
#   "Mic Feed"         mic_feed         (what the test microphones hear)
# Sources "Test Microphone" (test_mic, float32le) and "S32 Microphone"
# (s32_mic, s32le) remap the monitor of "Mic Feed".
#
# The sinks are float32le unless marked; the others are the formats real sound
# cards report, which the program's streams reach through the server's
# conversion. All are pipe sinks clocked by the system clock, like null
# sinks (a pipe sink also hands its monitor small pieces, as a real device does),
# except that everything they play can be read exactly from the FIFO
# $PLUMORA_PULSE_DIR/<sink name>.fifo (recording a null sink's monitor drops
# audio). Nobody reading a FIFO costs nothing: the sink then drops its data.
#
# PLUMORA_SOUND_SERVER=pipewire starts a private PipeWire session with the same
# devices instead (scripts/pipewire-services.sh); PulseAudio is the default.

# plumora_sound_modules DIR: the test devices, one module and its arguments a
# line, the same on both servers (DIR holds the FIFOs).
plumora_sound_modules() {
  local dir=$1 s spec='format=float32le rate=48000 channels=2'
  for s in "default_speakers:Default Speakers" "cable_input:CABLE Input" \
           "stream_out:Stream Out" "monitor_speakers:Monitor Speakers" "mic_feed:Mic Feed"; do
    echo "module-pipe-sink sink_name=${s%%:*} file=$dir/${s%%:*}.fifo $spec" \
         "use_system_clock_for_timing=yes sink_properties='device.description=\"${s#*:}\"'"
  done
  for s in s16 s24 s32; do
    echo "module-pipe-sink sink_name=${s}_speakers file=$dir/${s}_speakers.fifo" \
         "format=${s}le rate=48000 channels=2 use_system_clock_for_timing=yes" \
         "sink_properties='device.description=\"${s^^} Speakers\"'"
  done
  echo "module-remap-source source_name=test_mic master=mic_feed.monitor" \
       "source_properties='device.description=\"Test Microphone\"'"
  echo "module-remap-source source_name=s32_mic master=mic_feed.monitor" \
       "format=s32le source_properties='device.description=\"S32 Microphone\"'"
}
# plumora_wait_for_devices PID: waits until the server answers with every test
# device; false when it does not within 10 s or PID ends.
plumora_wait_for_devices() {
  local pid=$1 i
  for i in $(seq 1 100); do
    if [ "$( { pactl list short sinks; pactl list short sources; } 2>/dev/null |
             grep -cE $'\t(default_speakers|cable_input|stream_out|monitor_speakers|mic_feed|s16_speakers|s24_speakers|s32_speakers|test_mic|s32_mic)\t')" -eq 10 ]; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# plumora_stop_server DIR WHAT: stops the server whose id is in DIR/server.pid
# (once a test has started it again, it is no child of this shell), then
# removes DIR (unless a third argument says keep). A server that ended before
# the tests did leaves its logs (every process of a PipeWire session has one)
# on the console: the tests that needed it failed for that reason.
plumora_stop_server() {
  local dir=$1 what=$2 keep=${3:-} pid i
  pid=$(cat "$dir/server.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -CONT "$pid" 2>/dev/null
    kill -0 "$pid" 2>/dev/null || { echo "$what ended during the tests:"; tail -n 40 "$dir"/*.log; }
    kill "$pid" 2>/dev/null
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$keep" ] || rm -rf "$dir"
}
plumora_start_pulse() {
  local dir pid
  if ! command -v pulseaudio >/dev/null; then
    echo "pulseaudio is not installed"
    return 1
  fi
  dir=$(mktemp -d /tmp/plumora-pulse.XXXXXX)
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  {
    echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    plumora_sound_modules "$dir" | sed 's/^/load-module /'
    echo "set-default-sink default_speakers"
    echo "set-default-source test_mic"
  } > "$dir/server.pa"
  echo "autospawn = no" > "$dir/client.conf"
  # The tests that kill the server start it again with this script; the
  # server's process id is always in server.pid. The clients' audio comes over
  # the socket, not through shared memory: on a busy machine PulseAudio 16's
  # accounting of blocks imported from a client's memfd fails an assertion in a
  # pipe sink's thread ("imported_size >= length" in memblock.c, after
  # "Cannot send block reference with non-registered memfd ID") and the server
  # aborts, taking every test after it down.
  {
    echo '#!/bin/sh'
    # A killed server leaves its socket behind. PulseAudio takes such a socket
    # over only when nothing answers on it, and a server restarted on a busy
    # machine once found it taken ("bind(): Address already in use") and ran
    # without one, leaving the tests after it with no server at all.
    echo "rm -f '$dir/native'"
    echo "env -u DISPLAY HOME='$dir/home' XDG_CONFIG_HOME='$dir/home' PULSE_RUNTIME_PATH='$dir/runtime'" \
         "PULSE_STATE_PATH='$dir/state' DBUS_SESSION_BUS_ADDRESS='unix:path=$dir/no-dbus'" \
         "DBUS_SYSTEM_BUS_ADDRESS='unix:path=$dir/no-dbus'" \
         "pulseaudio -n -F '$dir/server.pa' --daemonize=no --exit-idle-time=-1 --use-pid-file=no" \
         "--realtime=no --high-priority=no --disable-shm=yes --log-target=file:'$dir/server.log' --log-level=notice" \
         "</dev/null >/dev/null 2>&1 &"
    echo "echo \$! > '$dir/server.pid'"
  } > "$dir/start-server.sh"
  chmod +x "$dir/start-server.sh"
  "$dir/start-server.sh"
  pid=$(cat "$dir/server.pid")
  PLUMORA_CLEANUP+=("plumora_stop_server '$dir' 'the test sound server'")
  export PULSE_SERVER="unix:$dir/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PLUMORA_PULSE_DIR="$dir"
  if plumora_wait_for_devices "$pid"; then
    echo "test sound server: $PULSE_SERVER (pid $pid)"
    return 0
  fi
  echo "the test sound server did not start:"
  cat "$dir/server.log" 2>/dev/null
  return 1
}
if [ "${PLUMORA_SOUND_SERVER:-pulseaudio}" = pipewire ]; then
  # shellcheck source=/dev/null
  source "$(dirname "${BASH_SOURCE[0]}")/../pipewire-services.sh" && plumora_start_pipewire
else
  plumora_start_pulse
fi
