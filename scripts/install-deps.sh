#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages/*.txt (and the npm
# test tools) that are missing; does nothing when everything is there.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")

mapfile -t wanted < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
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
