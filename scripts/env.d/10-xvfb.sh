# Sourced by scripts/with-services.sh (and the measurement scripts): a private
# virtual X display for the tests that need one.
# -displayfd picks a free display number, so several runs can share a machine.
plumora_start_xvfb() {
  local fifo pid display
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  pid=$!
  read -r -t 15 display <"$fifo"
  rm -f "$fifo"
  if [ -z "${display:-}" ]; then
    kill "$pid" 2>/dev/null
    return 1
  fi
  export DISPLAY=":$display"
  PLUMORA_CLEANUP+=("kill $pid")
  echo "test display: $DISPLAY (pid $pid)"
}
plumora_start_xvfb
