#ifndef KOLVARINE_INTERNAL_TESTUTIL_TESTENV_H_
#define KOLVARINE_INTERNAL_TESTUTIL_TESTENV_H_

// Test servers (PostgreSQL, Redis) are started by scripts/test.sh, which exports
// where they listen. A test that needs one calls KV_REQUIRE_ENV: without the
// variable the test is skipped on a developer machine, and fails under CI=true,
// where a missing server is a broken run, never a silent skip.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kolvarine::testutil {

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The entries of a comma-separated list, such as the test servers' address lists
// ("a,b,,c" gives {"a", "b", "c"}).
inline std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace kolvarine::testutil

// Sets `var` to the value of the environment variable `name`, or skips (fails
// under CI) the current test.
#define KV_REQUIRE_ENV(var, name)                                                 \
  std::string var = ::kolvarine::testutil::Env(name);                             \
  if (var.empty()) {                                                              \
    if (::kolvarine::testutil::UnderCI()) {                                       \
      FAIL() << name << " is not set: the test servers are not running";          \
    }                                                                             \
    GTEST_SKIP() << name << " is not set; run the tests through scripts/test.sh"; \
  }

#endif  // KOLVARINE_INTERNAL_TESTUTIL_TESTENV_H_
