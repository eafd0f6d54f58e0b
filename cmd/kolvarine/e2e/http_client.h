#ifndef KOLVARINE_CMD_KOLVARINE_E2E_HTTP_CLIENT_H_
#define KOLVARINE_CMD_KOLVARINE_E2E_HTTP_CLIENT_H_

// A plain HTTP/1.1 client for the end-to-end tests: one request per connection to
// a loopback port, the answer read to the end and kept byte for byte.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::e2e {

struct HTTPAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of `name` (any letter case), or "".
  std::string Header(const std::string& name) const;
};

// Sends `method` `target` with `headers` and, when not empty, `body` (with its
// Content-Length) to 127.0.0.1:`port`, and reads the answer.
errutil::Result<HTTPAnswer> Send(
    uint16_t port, const std::string& method, const std::string& target,
    const std::string& body = "",
    const std::vector<std::pair<std::string, std::string>>& headers = {});

// A loopback port that nobody listened on a moment ago.
errutil::Result<uint16_t> FreePort();

}  // namespace kolvarine::e2e

#endif  // KOLVARINE_CMD_KOLVARINE_E2E_HTTP_CLIENT_H_
