# Sourced by scripts/env.d/20-pulse.sh when PLUMORA_SOUND_SERVER=pipewire: a
# private PipeWire session (pipewire, wireplumber, pipewire-pulse and a session
# bus of its own, all in one runtime folder unique per run) with the devices of
# plumora_sound_modules, reached through pipewire-pulse as on a desktop. Every
# process is stopped by its process id.
#
# "The server" for the tests that stop or kill it is pipewire-pulse (its id in
# server.pid; start-server.sh starts it again, and it loads the devices
# itself): what a client sees go away and come back.
# plumora_wait_for_socket PATH: waits up to 10 s for a socket to appear.
plumora_wait_for_socket() {
  local i
  for i in $(seq 1 100); do
    [ -S "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
plumora_start_pipewire() {
  local dir p pid run conf
  for p in pipewire wireplumber pipewire-pulse dbus-daemon pactl; do
    command -v "$p" >/dev/null || { echo "$p is not installed"; return 1; }
  done
  dir=$(mktemp -d /tmp/plumora-pipewire.XXXXXX)
  run="$dir/runtime"
  mkdir -p "$run" "$dir/home/config/pipewire/pipewire-pulse.conf.d" "$dir/home/state"
  # The session's environment, for every process of it.
  {
    echo "unset DISPLAY WAYLAND_DISPLAY PULSE_SERVER PULSE_CLIENTCONFIG"
    echo "export HOME='$dir/home' XDG_CONFIG_HOME='$dir/home/config'" \
         "XDG_STATE_HOME='$dir/home/state' XDG_RUNTIME_DIR='$run' PIPEWIRE_RUNTIME_DIR='$run'" \
         "DBUS_SESSION_BUS_ADDRESS='unix:path=$run/bus' PIPEWIRE_LOG_SYSTEMD=false"
  } > "$dir/session.env"
  # pipewire-pulse loads the devices at every start.
  conf="$dir/home/config/pipewire/pipewire-pulse.conf.d/plumora-test.conf"
  {
    echo "pulse.cmd = ["
    plumora_sound_modules "$dir" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' \
      -e 's/^/  { cmd = "load-module" args = "/' -e 's/$/" }/'
    echo "]"
  } > "$conf"
  {
    echo '#!/bin/sh'
    echo ". '$dir/session.env'"
    echo "pipewire-pulse </dev/null >>'$dir/pipewire-pulse.log' 2>&1 &"
    echo "echo \$! > '$dir/server.pid'"
  } > "$dir/start-server.sh"
  chmod +x "$dir/start-server.sh"

  (. "$dir/session.env"; exec dbus-daemon --session --address="unix:path=$run/bus" --nofork \
     --nopidfile </dev/null >/dev/null 2>"$dir/dbus.log") &
  PLUMORA_CLEANUP+=("kill $! 2>/dev/null; rm -rf '$dir'")
  plumora_wait_for_socket "$run/bus" || { echo "the test session bus did not start"; return 1; }
  (. "$dir/session.env"; exec pipewire </dev/null >"$dir/pipewire.log" 2>&1) &
  PLUMORA_CLEANUP+=("kill $! 2>/dev/null; wait $! 2>/dev/null")
  plumora_wait_for_socket "$run/pipewire-0" || { echo "pipewire did not start"; return 1; }
  (. "$dir/session.env"; exec wireplumber </dev/null >"$dir/wireplumber.log" 2>&1) &
  PLUMORA_CLEANUP+=("kill $! 2>/dev/null; wait $! 2>/dev/null")
  "$dir/start-server.sh"
  pid=$(cat "$dir/server.pid")
  # Stopped before the rest; the folder goes with the bus, last.
  PLUMORA_CLEANUP+=("plumora_stop_server '$dir' 'the test sound server (pipewire-pulse)' keep")
  export PULSE_SERVER="unix:$run/pulse/native"
  unset PULSE_CLIENTCONFIG
  export PLUMORA_PULSE_DIR="$dir"
  if plumora_wait_for_devices "$pid" && pactl set-default-sink default_speakers &&
     pactl set-default-source test_mic; then
    echo "test sound server: PipeWire $(pipewire --version | sed -n 's/.*libpipewire //p' | head -n 1), $PULSE_SERVER (pid $pid)"
    return 0
  fi
  echo "the test sound server (PipeWire) did not start:"
  tail -n 20 "$dir"/*.log 2>/dev/null
  return 1
}
