/*
 * Checks GetUserAgentType against a table of texts, including the near misses: exact names in
 * another case or with a version ("CLI", "cli/1.2") fall to "other", and Mozilla wins over an SDK
 * name.
 */
#include "internal/services/auditlog/user_agent.h"

#include <gtest/gtest.h>

namespace kolvarine::auditlog {
namespace {

TEST(UserAgentTest, Classes) {
  struct Case {
    const char* user_agent;
    const char* type;
  } cases[] = {
      {"", "other"},
      {"cli", "cli"},
      {"CLI", "other"},
      {"cli/1.2", "other"},
      {"k8-operator", "k8-operator"},
      {"terraform", "terraform"},
      {"Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0", "web"},
      {"something MOZILLA-like", "web"},
      {"KolvarineNodeSDK/2.0", "KolvarineNodeSDK"},
      {"python-requests KolvarinePythonSDK/1.0", "KolvarinePythonSDK"},
      {"Mozilla KolvarineNodeSDK", "web"},
      {"kolvarinenodesdk", "other"},
      {"curl/8.0", "other"},
  };
  // The text is printed on failure to show which row broke.
  for (const auto& c : cases) EXPECT_EQ(GetUserAgentType(c.user_agent), c.type) << c.user_agent;
}

}  // namespace
}  // namespace kolvarine::auditlog
