#ifndef KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_TEST_CA_H_
#define KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_TEST_CA_H_

// A certificate authority made in memory when a test starts (EC P-256 keys), and
// server certificates it issues for any set of host names and addresses. Tests
// trust it through httpclient::Transport::ca_pem, so clients keep their real
// URLs and verify peers in full against local servers.

#include <string>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::httptest {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

class TestCA {
 public:
  // A new self-signed authority named `name`.
  static errutil::Result<TestCA> Create(const std::string& name);

  const std::string& cert_pem() const { return ca_.cert_pem; }
  // A server certificate for `names`: DNS names, or IP addresses written as
  // "IP:127.0.0.1".
  errutil::Result<KeyPair> Issue(const std::vector<std::string>& names) const;

 private:
  KeyPair ca_;
  std::string name_;
};

}  // namespace kolvarine::httptest

#endif  // KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_TEST_CA_H_
