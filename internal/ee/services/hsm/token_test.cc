// The token context's session pool against SoftHSM2: lending, replacing a
// session whose call failed, logging in again, and closing.

#include "internal/ee/services/hsm/token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/ee/services/hsm/hsm_testing.h"

namespace kolvarine::hsm::testing {
namespace {

using std::chrono::milliseconds;

class TokenTest : public SoftHsmTest {
 protected:
  std::unique_ptr<Token> OpenPool(size_t max_sessions) {
    auto token = Token::Open(TokenOptions{.lib_path = module_,
                                          .slot = token_.slot,
                                          .token_label = "",
                                          .pin = cipher::SecretBytes(std::string_view(token_.pin)),
                                          .max_sessions = max_sessions});
    EXPECT_TRUE(token.has_value()) << token.error().Text();
    return token ? std::move(*token) : nullptr;
  }
};

TEST_F(TokenTest, AFailedSessionIsReplacedAndLogsInAgain) {
  CreateKnownKeys();
  auto token = OpenPool(1);
  ASSERT_NE(token, nullptr);
  {
    auto session = token->Borrow();
    ASSERT_TRUE(session.has_value());
    // No such key: the call fails and the session goes.
    auto failed = session->Decrypt({CKM_AES_CBC, nullptr, 0}, 0x7fffffff, cipher::Bytes(16));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Text().rfind("C_DecryptInit: CKR_", 0), 0u) << failed.error().Text();
  }
  // It was the only session, so the token logged out with it: the new one logs
  // in again, and the private keys are visible.
  auto session = token->Borrow();
  ASSERT_TRUE(session.has_value()) << session.error().Text();
  auto keys = session->FindSecretKeys(kKeyLabel);
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(keys->size(), 1u);
}

TEST_F(TokenTest, BorrowWaitsForALentSessionAndCloseWaitsForItsReturn) {
  auto token = OpenPool(1);
  ASSERT_NE(token, nullptr);
  std::atomic<bool> returned{false};
  auto held = token->Borrow();
  ASSERT_TRUE(held.has_value());
  std::thread waiter([&] {
    auto session = token->Borrow();  // blocks until `held` is dropped
    EXPECT_TRUE(session.has_value());
    EXPECT_TRUE(returned.load());
  });
  std::this_thread::sleep_for(milliseconds(100));
  returned = true;
  { Session drop(std::move(*held)); }
  waiter.join();

  auto lent = token->Borrow();
  ASSERT_TRUE(lent.has_value());
  std::atomic<bool> closed{false};
  std::thread close([&] {
    EXPECT_TRUE(token->Close().has_value());
    closed = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(closed.load());  // the lent session is still out
  { Session drop(std::move(*lent)); }
  close.join();
  EXPECT_TRUE(closed.load());
  auto after = token->Borrow();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "PKCS#11 context is closed");
}

TEST_F(TokenTest, AModuleIsInitialisedByOneOwnerAtATime) {
  auto first = OpenPool(2);
  ASSERT_NE(first, nullptr);
  auto second = Token::Open(TokenOptions{.lib_path = module_,
                                         .slot = token_.slot,
                                         .token_label = "",
                                         .pin = cipher::SecretBytes(std::string_view(token_.pin))});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Text(), "C_Initialize: CKR_CRYPTOKI_ALREADY_INITIALIZED");
  // The refused second open left the first working.
  auto session = first->Borrow();
  ASSERT_TRUE(session.has_value());
  cipher::Bytes random(8);
  EXPECT_TRUE(session->GenerateRandom(random).has_value());
}

}  // namespace
}  // namespace kolvarine::hsm::testing
