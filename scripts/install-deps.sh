#!/usr/bin/env bash
# Installs everything the build, the tests and the local run need, from Debian 12
# packages. Safe to run again: apt-get skips what is already present.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get is used)" >&2
  exit 1
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# One package list per concern in scripts/packages/*.list; "#" starts a comment.
mapfile -t packages < <(sed -e 's/#.*//' "${here}"/packages/*.list | tr -s ' \t' '\n' | grep -v '^$' | sort -u)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another repository than Debian's; any node binary will do,
# as long as its Node-API headers are there (Debian ships them in libnode-dev).
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if [ ! -f /usr/include/node/node_api.h ]; then
  missing+=(libnode-dev)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Debian PostgreSQL package starts a cluster of its own; the project never uses
# it (tests and the local run start their own servers), so leave it alone.
echo "install-deps: all packages present"
