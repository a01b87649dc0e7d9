# Sourced: starts the test services of scripts/env.d (a private virtual X
# display and sound server); each pushes its stop command onto
# PLUMORA_CLEANUP, which runs in reverse when the sourcing shell exits.
PLUMORA_CLEANUP=()
plumora_cleanup() {
  local i
  for ((i=${#PLUMORA_CLEANUP[@]}-1; i>=0; i--)); do eval "${PLUMORA_CLEANUP[$i]}" || true; done
}
trap plumora_cleanup EXIT
for plumora_service in "$(dirname "${BASH_SOURCE[0]}")"/env.d/*.sh; do
  [ -f "$plumora_service" ] || continue
  # shellcheck source=/dev/null
  source "$plumora_service" || { echo "test service failed to start: $plumora_service"; exit 1; }
done
unset plumora_service
