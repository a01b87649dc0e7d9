# Sourced by scripts/with-services.sh (and the measurement scripts): a private
# PulseAudio server for the tests that need a real sound server. It has its own
# socket and runtime directory (unique per run, so several runs can share a
# machine), talks to no D-Bus, never exits when idle, and is stopped by its
# process id.
#
# Sinks (description / sink name):
#   "Default Speakers" default_speakers (the default sink, float32le)
#   "CABLE Input"      cable_input
#   "Stream Out"       stream_out
#   "Monitor Speakers" monitor_speakers
#   "S32 Speakers"     s32_speakers     (s32le: not a format the engine takes)
#   "Mic Feed"         mic_feed         (what the test microphone hears)
# Source "Test Microphone" (test_mic) remaps the monitor of "Mic Feed".
#
# All but "S32 Speakers" are pipe sinks clocked by the system clock, like null
# sinks (a pipe sink also hands its monitor small pieces, as a real device does),
# except that everything they play can be read exactly from the FIFO
# $PLUMORA_PULSE_DIR/<sink name>.fifo (recording a null sink's monitor drops
# audio). Nobody reading a FIFO costs nothing: the sink then drops its data.
plumora_start_pulse() {
  local dir pid i
  if ! command -v pulseaudio >/dev/null; then
    echo "pulseaudio is not installed"
    return 1
  fi
  dir=$(mktemp -d /tmp/plumora-pulse.XXXXXX)
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home"
  {
    echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    local spec='format=float32le rate=48000 channels=2'
    local s
    for s in "default_speakers:Default Speakers" "cable_input:CABLE Input" \
             "stream_out:Stream Out" "monitor_speakers:Monitor Speakers" "mic_feed:Mic Feed"; do
      echo "load-module module-pipe-sink sink_name=${s%%:*} file=$dir/${s%%:*}.fifo $spec" \
           "use_system_clock_for_timing=yes sink_properties='device.description=\"${s#*:}\"'"
    done
    echo "load-module module-null-sink sink_name=s32_speakers format=s32le rate=48000 channels=2" \
         "sink_properties='device.description=\"S32 Speakers\"'"
    echo "load-module module-remap-source source_name=test_mic master=mic_feed.monitor" \
         "source_properties='device.description=\"Test Microphone\"'"
    echo "set-default-sink default_speakers"
    echo "set-default-source test_mic"
  } > "$dir/server.pa"
  echo "autospawn = no" > "$dir/client.conf"
  env -u DISPLAY HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" PULSE_RUNTIME_PATH="$dir/runtime" \
    PULSE_STATE_PATH="$dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-dbus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/no-dbus" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
      --realtime=no --high-priority=no --log-target=file:"$dir/server.log" --log-level=notice \
      </dev/null >/dev/null 2>&1 &
  pid=$!
  # A server that ended before the tests did leaves its log behind on the
  # console: the tests that needed it failed for that reason.
  PLUMORA_CLEANUP+=("kill -0 $pid 2>/dev/null || { echo 'the test sound server ended during the tests:'; tail -n 40 '$dir/server.log'; }; kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf '$dir'")
  export PULSE_SERVER="unix:$dir/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PLUMORA_PULSE_DIR="$dir"
  for i in $(seq 1 100); do
    if [ "$(pactl list short sinks 2>/dev/null | wc -l)" -eq 6 ] &&
       pactl list short sources 2>/dev/null | grep -q test_mic; then
      echo "test sound server: $PULSE_SERVER (pid $pid)"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the test sound server did not start:"
  cat "$dir/server.log" 2>/dev/null
  return 1
}
plumora_start_pulse
