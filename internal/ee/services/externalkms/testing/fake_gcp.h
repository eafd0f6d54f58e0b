#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_GCP_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_GCP_H_

// A fake of Google's token endpoint (oauth2.googleapis.com/token) and Cloud KMS
// (cloudkms.googleapis.com), over HTTPS with a certificate from a test CA, for one
// service account whose RSA key it makes.
//
// The token endpoint verifies the JWT-bearer assertion: its RS256 signature
// under the account's public key, "iss", "aud", a cloudkms scope and a lifetime
// of at most an hour. Cloud KMS wants a bearer token it issued and a key it knows,
// at /v1/<key name>:encrypt or :decrypt.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/httptest/server.h"
#include "internal/libs/httpclient/httptest/test_ca.h"

namespace kolvarine::externalkms::testing {

class FakeGcp {
 public:
  static errutil::Result<std::unique_ptr<FakeGcp>> Start(const httptest::TestCA& ca);

  // A service-account key file for the fake's account (type, client_email,
  // private_key, private_key_id, auth_uri, token_uri, ...).
  std::string ServiceAccountJson() const;
  const std::string& client_email() const { return email_; }
  // A CryptoKey name that encrypt and decrypt accept.
  void AddKey(const std::string& key_name);

  std::vector<std::string> ConnectTo() const;

  struct Seen {
    int token_requests = 0;
    int kms_calls = 0;
    std::vector<std::string> kms_paths;
    std::vector<std::string> jwt_headers;  // decoded
  };
  Seen seen() const;

 private:
  FakeGcp() = default;
  httptest::ServerResponse Handle(const httptest::ServerRequest& r);
  httptest::ServerResponse Token(const httptest::ServerRequest& r);
  httptest::ServerResponse Kms(const httptest::ServerRequest& r);

  std::unique_ptr<httptest::Server> server_;
  std::string email_ = "kolvarine-test@test-project.iam.gserviceaccount.com";
  std::string private_key_pem_;
  std::string public_key_pem_;
  std::string master_key_ = std::string(32, 'g');
  mutable std::mutex mu_;
  std::set<std::string> keys_;
  std::set<std::string> tokens_;
  Seen seen_;
};

}  // namespace kolvarine::externalkms::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_GCP_H_
