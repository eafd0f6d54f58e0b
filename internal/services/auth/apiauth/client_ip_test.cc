#include "internal/services/auth/apiauth/client_ip.h"

#include <gtest/gtest.h>

namespace kolvarine::apiauth {
namespace {

TEST(ClientIPTest, HeadersCountOnlyBehindATrustedProxy) {
  struct Case {
    const char* remote;
    const char* real_ip;  // nullptr: no header
    const char* forwarded;
    bool trust;
    const char* want;
  } cases[] = {
      {"10.1.2.3:5555", nullptr, nullptr, false, "10.1.2.3"},
      {"[::1]:5555", nullptr, nullptr, false, "::1"},
      {"10.1.2.3", nullptr, nullptr, false, "10.1.2.3"},
      {"::1", nullptr, nullptr, false, "::1"},
      {"10.1.2.3:5555", "1.1.1.1", "2.2.2.2", false, "10.1.2.3"},
      {"10.1.2.3:5555", " 1.1.1.1 ", "2.2.2.2", true, "1.1.1.1"},
      {"10.1.2.3:5555", nullptr, " 2.2.2.2 , 3.3.3.3", true, "2.2.2.2"},
      // A blank header never makes the address empty.
      {"10.1.2.3:5555", "  ", "2.2.2.2", true, "2.2.2.2"},
      {"10.1.2.3:5555", "", " , 3.3.3.3", true, "10.1.2.3"},
      {"10.1.2.3:5555", nullptr, "", true, "10.1.2.3"},
      // What a client writes there is taken as it is; the allow-list check parses it.
      {"10.1.2.3:5555", "not-an-ip", nullptr, true, "not-an-ip"},
  };
  for (const auto& c : cases) {
    server::Request r;
    r.remote_addr = c.remote;
    if (c.real_ip != nullptr) r.header.Set("X-Real-IP", c.real_ip);
    if (c.forwarded != nullptr) r.header.Set("X-Forwarded-For", c.forwarded);
    EXPECT_EQ(ClientIP(r, c.trust), c.want) << c.remote << " trust=" << c.trust;
  }
}

}  // namespace
}  // namespace kolvarine::apiauth
