#!/usr/bin/env bash
# install-deps.sh [SET...]: installs the Debian packages of the named sets that
# are missing, and with the test set the npm test tools; does nothing when
# everything is there. A set is a folder of lists in scripts/packages:
#   run      what building and running the program needs (scripts/run.sh)
#   package  what scripts/package.sh needs beside that
#   test     what the tests, lints and measurements need beside those
# Without a set, all three.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(run package test)
lists=()
npm_tools=
for set in "${sets[@]}"; do
  if [ ! -d "$here/packages/$set" ]; then
    echo "install-deps.sh: no package set \"$set\" (scripts/packages/$set)" >&2
    exit 2
  fi
  lists+=("$here/packages/$set"/*.txt)
  [ "$set" != test ] || npm_tools=1
done

mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ -n "$npm_tools" ] || exit 0

# Debian's nodejs ships without npm (NodeSource's includes it): bring it only
# when the command is missing, as the two packages conflict.
if ! command -v npm >/dev/null 2>&1; then
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends npm
fi

# npm test tools (playwright-core for the page tests, eslint for the page's
# lint), each folder with a package.json listed here: installed as locked,
# again whenever the lock file is newer than what is installed.
for dir in "$top"/tests/page; do
  [ -f "$dir/package.json" ] || continue
  if [ ! -f "$dir/node_modules/.package-lock.json" ] ||
     [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
