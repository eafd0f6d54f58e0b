/*
 * Checks both functions against tables of inputs and expected texts, without a network or Redis.
 * The first table goes straight to CanonicalAddress. The second builds requests through
 * RequestFrom and asks ClientAddress twice about each, with and without trust in the proxy
 * headers.
 */
#include "internal/ee/services/ratelimit/client_key.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kolvarine::ratelimit {
namespace {

// Text that inet_pton does not accept, such as an address with a zone or in brackets, must come
// back as it was. The last row gives its length, 13 (11 characters, a NUL and "x"), because a
// std::string made from the bare literal would end at the NUL.
TEST(CanonicalAddress, KeepsIPv4CutsIPv6ToItsNetwork) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::"},
      {"2001:db8::2", "2001:db8::"},
      {"2001:DB8:0:0:1:2:3:4", "2001:db8::"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"},
      {"::1", "::"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4-mapped: the IPv4 client itself
      {"::ffff:c000:207", "192.0.2.7"},
      {"1.2.3.4:80", "1.2.3.4:80"},  // a "." first: taken as IPv4, unchanged
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"not-an-address", "not-an-address"},
      {"", ""},
      {std::string("2001:db8::1\0x", 13), std::string("2001:db8::1\0x", 13)},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalAddress(c.in), c.want) << c.in;
}

server::Request RequestFrom(std::string remote,
                            std::vector<std::pair<std::string, std::string>> headers) {
  server::Request r;
  r.remote_addr = std::move(remote);
  // Empty values are added too, so a row can send "True-Client-IP" with nothing in it and expect
  // "X-Real-IP" to be used.
  for (auto& [k, v] : headers) r.header.Add(k, v);
  return r;
}

TEST(ClientAddress, ProxyHeadersOnlyWhenTrusted) {
  struct Case {
    std::string remote;
    std::vector<std::pair<std::string, std::string>> headers;
    // Rows without headers expect the same text in both, since the remote address is then the only
    // source.
    std::string trusted, untrusted;
  } cases[] = {
      {"192.0.2.7:5000", {}, "192.0.2.7", "192.0.2.7"},
      {"[2001:db8::5]:443", {}, "2001:db8::", "2001:db8::"},
      {"[::ffff:192.0.2.9]:443", {}, "192.0.2.9", "192.0.2.9"},
      {"192.0.2.7", {}, "192.0.2.7", "192.0.2.7"},  // no port: the whole address
      {"::1", {}, "::", "::"},
      {"192.0.2.7:1",
       {{"True-Client-IP", "198.51.100.1"},
        {"X-Real-IP", "198.51.100.2"},
        {"X-Forwarded-For", "198.51.100.3"}},
       "198.51.100.1",
       "192.0.2.7"},
      {"192.0.2.7:1",
       {{"True-Client-IP", ""}, {"X-Real-IP", "2001:db8::9"}},
       "2001:db8::",
       "192.0.2.7"},
      {"192.0.2.7:1", {{"X-Forwarded-For", "198.51.100.3, 10.0.0.1"}}, "198.51.100.3", "192.0.2.7"},
      // Only ", " ends the first entry.
      {"192.0.2.7:1",
       {{"X-Forwarded-For", "198.51.100.3,10.0.0.1"}},
       "198.51.100.3,10.0.0.1",
       "192.0.2.7"},
      {"192.0.2.7:1", {{"X-Forwarded-For", "2001:db8::1, 10.0.0.1"}}, "2001:db8::", "192.0.2.7"},
  };
  for (const auto& c : cases) {
    auto r = RequestFrom(c.remote, c.headers);
    EXPECT_EQ(ClientAddress(r, true), c.trusted) << c.remote;
    EXPECT_EQ(ClientAddress(r, false), c.untrusted) << c.remote;
  }
}

}  // namespace
}  // namespace kolvarine::ratelimit
