#!/usr/bin/env bash
# The addon's end-to-end tests under Node.js with the sanitizer build of the
# addon and the fake module. Node itself is not instrumented, so the sanitizer
# runtimes are preloaded; leak checking is off (Node keeps memory to its exit).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# KV_ASAN_BUILD (an absolute path) names another sanitizer build folder.
build="${KV_ASAN_BUILD:-${root}/build/asan}"
addon="${build}/pkcs11-addon/pkcs11.node"
if [ ! -f "${addon}" ] || ! command -v node >/dev/null; then
  echo "pkcs11-addon: no sanitizer build of the addon or no node; skipped"
  [ "${CI:-}" != "true" ] || exit 1
  exit 0
fi

softhsm=""
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so; do
  if [ -f "${candidate}" ]; then
    softhsm="${candidate}"
    break
  fi
done

cd "${root}/pkcs11-addon/test"
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  KV_PKCS11_ADDON="${addon}" \
  KV_FAKE_PKCS11="${build}/pkcs11-addon/test/libkv_fake_pkcs11.so" \
  KV_SOFTHSM2_MODULE="${softhsm}" \
  node --test ./*.test.mjs
