# shellcheck shell=bash
# Sourced by the fuzzing steps in scripts/test.d: runs one fuzz target for a bounded
# time under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   kv_fuzz MODE FUZZER SECONDS DICT CORPUS
#
# MODE "replay" runs the plain driver (200,000 mutated inputs from CORPUS); any
# other MODE runs libFuzzer for SECONDS. New libFuzzer inputs go to a scratch
# folder, so the committed corpus stays as it is; a failing input is printed in
# base64. Returns the fuzzer's status.
kv_fuzz() {
  local mode=$1 fuzzer=$2 seconds=$3 dict=$4 corpus=$5
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  if [ "${mode}" = replay ]; then
    "${fuzzer}" 200000 "${RANDOM}" "${dict}" "${corpus}"
    return
  fi
  local scratch status=0 artifact
  scratch="$(mktemp -d)"
  "${fuzzer}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="${dict}" -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="${scratch}/" "${scratch}" "${corpus}" || status=$?
  if [ "${status}" -ne 0 ]; then
    for artifact in "${scratch}"/crash-* "${scratch}"/leak-* "${scratch}"/timeout-* \
      "${scratch}"/oom-*; do
      [ -e "${artifact}" ] || continue
      echo "failing input ${artifact}:"
      base64 "${artifact}"
    done
  fi
  rm -rf "${scratch}"
  return "${status}"
}
