/* Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc. The
 * link wraps __sanitizer_cov_trace_pc (libFuzzer's own one refuses to run), so
 * the instrumented code calls this wrapper, which counts hits in libFuzzer's
 * extra counters, hashed by the caller's address. Built without coverage
 * instrumentation. */
#include <stdint.h>

#define TAVREL_COUNTERS (1 << 16)

__attribute__((section("__libfuzzer_extra_counters"))) uint8_t tavrel_counters[TAVREL_COUNTERS];

void __wrap___sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  uint8_t* counter = &tavrel_counters[(pc ^ (pc >> 15)) & (TAVREL_COUNTERS - 1)];
  if (*counter != 255) ++*counter;
}

/* g++ also traces floating-point comparisons, which libFuzzer does not take. */
void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
