#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_TOKEN_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_TOKEN_H_

// The open PKCS#11 context of the HSM service: the loaded module, one token
// (chosen by slot number or by token label), one user login, and a pool of
// read-write sessions on that token.
//
// Each session is used by one thread at a time: Borrow lends one out for the
// length of an operation and blocks while all of them are lent. Sessions are
// opened as they are first needed, up to a limit. The login belongs to the
// token, not to a session, so normally only the first session logs in; a
// session that finds the token logged out (after the token was reset, or the
// last session closed) logs in again with the PIN, which the token keeps in
// memory that is wiped when it is released.
//
// All methods are safe to call from any thread. Close waits for the sessions
// that are lent out to come back.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ee/services/hsm/module.h"
#include "internal/ee/services/hsm/session.h"
#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::hsm {

struct TokenOptions {
  std::string lib_path;
  // The token: the one whose label is `token_label` when that is not empty,
  // else the one in slot `slot`.
  int64_t slot = 0;
  std::string token_label;
  cipher::SecretBytes pin;
  // Sessions open at the same time, at most.
  size_t max_sessions = 8;
};

class Token {
 public:
  // Loads the module, finds the token, opens the first session and logs in.
  static errutil::Result<std::unique_ptr<Token>> Open(TokenOptions options);
  ~Token();
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;

  // A session of its own for the caller until the returned one is dropped.
  // Fails once the token is closed.
  errutil::Result<Session> Borrow();

  // Closes every session and the module; later Borrows fail. Safe to call
  // more than once.
  errutil::Status Close();

 private:
  friend class Session;
  Token(std::unique_ptr<Module> module, CK_SLOT_ID slot, TokenOptions options);

  // A new session, logged in when the token is not.
  errutil::Result<CK_SESSION_HANDLE> OpenSession();
  // Takes a session back; one whose call failed is closed instead of kept.
  void Return(CK_SESSION_HANDLE session, bool broken);

  std::unique_ptr<Module> module_;
  CK_FUNCTION_LIST* const f_;
  const CK_SLOT_ID slot_;
  cipher::SecretBytes pin_;
  const size_t max_sessions_;

  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<CK_SESSION_HANDLE> idle_;  // guarded by mu_
  size_t open_ = 0;                      // idle, lent out or being opened; guarded by mu_
  bool closed_ = false;                  // guarded by mu_
};

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_TOKEN_H_
