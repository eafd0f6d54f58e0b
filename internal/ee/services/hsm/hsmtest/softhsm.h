#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSMTEST_SOFTHSM_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSMTEST_SOFTHSM_H_

// For tests: SoftHSM2 as the real PKCS#11 module, with tokens in a temporary
// folder of the test's own (never the system-wide token folder).
//
//   KV_REQUIRE_SOFTHSM(module);                 // the module's path, or skip (fail under CI)
//   auto softhsm = hsmtest::SoftHsm::Create();
//   softhsm->UseInThisProcess();                // before the module is first initialised
//   auto token = softhsm->InitToken("kv-test"); // its slot, found after SoftHSM renumbers
//
// SoftHSM2 reads SOFTHSM2_CONF when it is initialised; a child process gets it
// in its environment with ServerSettings().

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/libs/errutil/err.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::hsmtest {

// libsofthsm2.so: KV_SOFTHSM2_MODULE when set, else where Debian installs it;
// empty when neither exists or softhsm2-util is missing.
std::string ModulePath();

struct TestToken {
  std::string label;
  int64_t slot = 0;
  std::string pin;  // the user PIN, made fresh for the token
};

class SoftHsm {
 public:
  static errutil::Result<std::unique_ptr<SoftHsm>> Create();
  // Removes the folder and its tokens.
  ~SoftHsm();
  SoftHsm(const SoftHsm&) = delete;
  SoftHsm& operator=(const SoftHsm&) = delete;

  const std::string& conf_path() const { return conf_; }
  // Points this process's SOFTHSM2_CONF at the folder.
  void UseInThisProcess() const;
  // Initialises a token labelled `label` on a free slot with fresh PINs.
  errutil::Result<TestToken> InitToken(const std::string& label) const;
  // The environment that makes a kolvarine-api process use `token` of this
  // folder through `module`, with keys under `key_label`: SOFTHSM2_CONF and the
  // four HSM_ settings.
  std::map<std::string, std::string> ServerSettings(const std::string& module,
                                                    const TestToken& token,
                                                    const std::string& key_label) const;
  // The slot of the one token labelled `label`.
  errutil::Result<int64_t> SlotOfToken(const std::string& label) const;

 private:
  SoftHsm(std::string dir, std::string conf) : dir_(std::move(dir)), conf_(std::move(conf)) {}
  std::string dir_, conf_;
};

}  // namespace kolvarine::hsmtest

// Sets `var` to the SoftHSM2 module's path, or skips (fails under CI) the test.
#define KV_REQUIRE_SOFTHSM(var)                                                    \
  std::string var = ::kolvarine::hsmtest::ModulePath();                            \
  if (var.empty()) {                                                               \
    if (::kolvarine::testutil::UnderCI()) FAIL() << "SoftHSM2 is not installed";   \
    GTEST_SKIP() << "SoftHSM2 is not installed (softhsm2, or KV_SOFTHSM2_MODULE)"; \
  }

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSMTEST_SOFTHSM_H_
