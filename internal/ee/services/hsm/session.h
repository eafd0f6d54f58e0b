#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_SESSION_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_SESSION_H_

// A session of the token, lent to one thread by Token::Borrow and given back
// when it is dropped. The calls the HSM service makes are methods here, each a
// whole PKCS#11 operation (init, then one single-part call).
//
// A session whose call failed is not lent out again: whatever state the failure
// left (an operation still active, a token that went away) goes with it, and
// the token opens a fresh session when one is next needed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::hsm {

class Token;

class Session {
 public:
  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  ~Session();

  // The secret keys whose CKA_LABEL is `label`, in the token's order.
  errutil::Result<std::vector<CK_OBJECT_HANDLE>> FindSecretKeys(std::string_view label);

  // C_GenerateKey with `attributes` as the template.
  errutil::Result<CK_OBJECT_HANDLE> GenerateKey(CK_MECHANISM mechanism,
                                                std::span<CK_ATTRIBUTE> attributes);

  // For mechanisms whose output is never longer than their input (CBC without
  // padding); the output has the length the token reports.
  errutil::Result<cipher::Bytes> Encrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                         std::span<const uint8_t> data);
  errutil::Result<cipher::SecretBytes> Decrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                               std::span<const uint8_t> data);

  // A signature or MAC of at most `max_size` bytes.
  errutil::Result<cipher::Bytes> Sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                      std::span<const uint8_t> data, size_t max_size);

  // Fills `out` from the token's random generator.
  errutil::Status GenerateRandom(std::span<uint8_t> out);

  // The raw session, for tests that set up token objects of their own.
  CK_FUNCTION_LIST* functions() const { return f_; }
  CK_SESSION_HANDLE handle() const { return handle_; }

 private:
  friend class Token;
  Session(Token* token, CK_FUNCTION_LIST* f, CK_SESSION_HANDLE handle)
      : token_(token), f_(f), handle_(handle) {}

  // An operation of the C_EncryptInit/C_Encrypt kind: the same signatures serve
  // encrypting, decrypting and signing.
  struct SinglePartCall {
    std::string_view init_name;
    CK_C_EncryptInit init;
    std::string_view name;
    CK_C_Encrypt run;
  };
  // Init with `mechanism` and `key`, then the one call over `data` into a buffer
  // of `capacity` bytes, cut to the length the token reports.
  template <typename Out>
  errutil::Result<Out> SinglePart(const SinglePartCall& call, CK_MECHANISM mechanism,
                                  CK_OBJECT_HANDLE key, std::span<const uint8_t> data,
                                  size_t capacity);

  // OK for CKR_OK; otherwise the call's error, and the session is not reused.
  errutil::Status Check(std::string_view function, CK_RV rv);
  // OK when the token reported no more than the buffer holds.
  errutil::Status CheckSize(std::string_view function, CK_ULONG size, size_t capacity);

  Token* token_;  // null once moved from
  CK_FUNCTION_LIST* f_;
  CK_SESSION_HANDLE handle_;
  bool broken_ = false;
};

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_SESSION_H_
