# Sourced by the scripts that start test services or keep work folders:
# PLUMORA_CLEANUP is a stack of shell commands, run last first when the script
# exits, each one even when another failed. The services of scripts/env.d push
# their stop commands onto it.
PLUMORA_CLEANUP=()
cleanup() {
  local i
  for ((i=${#PLUMORA_CLEANUP[@]}-1; i>=0; i--)); do eval "${PLUMORA_CLEANUP[$i]}" || true; done
}
trap cleanup EXIT
