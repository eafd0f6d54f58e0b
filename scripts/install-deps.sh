#!/usr/bin/env bash
# Installs everything the build, the tests and the local run need, from Debian 12
# packages. Safe to run again: apt-get skips what is already present.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: run as root (apt-get is used)" >&2
  exit 1
fi

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git clang-format
  # libraries of the server (Boost 1.81 only: libboost-dev would pull 1.74)
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev
  libpq-dev libhiredis-dev libre2-dev libssl-dev libcurl4-openssl-dev libcrypt-dev libfmt-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev wrk curl procps
  postgresql-15 postgresql-client-15 redis-server redis-tools
  softhsm2 libpam0g-dev libpam0g
  # the addon's runtime
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js may come from another repository than Debian's; any node binary will do.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi

want=()
for p in "${missing[@]}"; do [ -n "$p" ] && want+=("$p"); done
if [ "${#want[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${want[@]}"
fi

# The Debian PostgreSQL package starts a cluster of its own; the project never uses
# it (tests and the local run start their own servers), so leave it alone.
echo "install-deps: all packages present"
