#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_AWS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_AWS_H_

// A fake of AWS KMS and STS in one region, over HTTPS with a certificate for
// kms.<region>.amazonaws.com and sts.<region>.amazonaws.com from a test CA.
//
// It checks what a real endpoint would refuse: every signed request must carry a
// SigV4 signature that verifies with a known key, over at least content-type,
// host and x-amz-date (and x-amz-target for KMS), with the session token of
// temporary keys sent and signed. AssumeRole checks the role and its external id;
// AssumeRoleWithWebIdentity checks the token. KMS encrypts with a key of its own
// and refuses to decrypt under another key id than the one that encrypted.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/httptest/server.h"
#include "internal/libs/httpclient/httptest/test_ca.h"

namespace kolvarine::externalkms::testing {

class FakeAws {
 public:
  static errutil::Result<std::unique_ptr<FakeAws>> Start(const httptest::TestCA& ca,
                                                         std::string region = "us-east-1");

  // Accepts signatures by `access_key` (with `token` for temporary keys).
  void AddKey(const std::string& access_key, const std::string& secret,
              const std::string& token = "");
  // A KMS key id that Encrypt and Decrypt accept.
  void AddKmsKey(const std::string& key_id);
  // A role AssumeRole hands out, wanting `external_id` when it is set.
  void AddRole(const std::string& role_arn, std::optional<std::string> external_id = {});
  // A web identity token that AssumeRoleWithWebIdentity accepts for `role_arn`.
  void AddWebIdentity(const std::string& role_arn, const std::string& token);

  // Connect-to entries for both hosts.
  std::vector<std::string> ConnectTo() const;
  const std::string& region() const { return region_; }

  // What the fake saw, for assertions.
  struct Seen {
    std::vector<std::map<std::string, std::string>> sts_forms;  // decoded parameters
    std::vector<std::string> kms_signed_headers;                // SignedHeaders of each call
    std::vector<std::string> kms_tokens;                        // X-Amz-Security-Token sent
    int kms_calls = 0;
  };
  Seen seen() const;

 private:
  FakeAws() = default;
  httptest::ServerResponse Handle(const httptest::ServerRequest& r);
  httptest::ServerResponse Kms(const httptest::ServerRequest& r, const std::string& access_key);
  httptest::ServerResponse Sts(const httptest::ServerRequest& r);
  // The access key of a valid signature, or an error answer in `refusal`.
  std::optional<std::string> Verify(const httptest::ServerRequest& r, const std::string& service,
                                    httptest::ServerResponse& refusal);

  std::string region_;
  std::unique_ptr<httptest::Server> server_;
  mutable std::mutex mu_;
  struct Key {
    std::string secret, token;
  };
  std::map<std::string, Key> keys_;
  std::vector<std::string> kms_keys_;
  std::map<std::string, std::optional<std::string>> roles_;
  std::map<std::string, std::string> web_identities_;  // token -> role
  std::string master_key_;
  Seen seen_;
  int issued_ = 0;
};

}  // namespace kolvarine::externalkms::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_TESTING_FAKE_AWS_H_
