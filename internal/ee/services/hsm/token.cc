/*
 * Keeps a pool of logged-in sessions on one token. Open resolves the slot and borrows once to
 * prove the PIN; Borrow reuses an idle session, opens a new one below the limit, or waits. Return
 * puts a session back or closes it, and Close waits until the open sessions are all idle before it
 * finalizes the module. The mutex guards the counts, and one condition variable serves both kinds
 * of waiter.
 */
#include "internal/ee/services/hsm/token.h"

#include <string_view>
#include <utility>

#include "internal/ee/services/hsm/pkcs11_error.h"

namespace kolvarine::hsm {

using errutil::Err;
using errutil::Fail;

namespace {

// A token label is 32 bytes of UTF-8, padded with blanks.
std::string_view TokenLabel(const CK_TOKEN_INFO& info) {
  // The field has no terminating null, so its size bounds the view. The view points into info and
  // must not outlive it.
  std::string_view label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return label;
}

errutil::Result<CK_SLOT_ID> SlotWithToken(CK_FUNCTION_LIST* f, std::string_view label) {
  CK_ULONG count = 0;
  if (CK_RV rv = f->C_GetSlotList(CK_TRUE, nullptr, &count); rv != CKR_OK)
    return Fail(CallError("C_GetSlotList", rv));
  std::vector<CK_SLOT_ID> slots(count);
  if (CK_RV rv = f->C_GetSlotList(CK_TRUE, slots.data(), &count); rv != CKR_OK)
    return Fail(CallError("C_GetSlotList", rv));
  // The second call may report fewer slots than the first, so the unused tail is dropped.
  slots.resize(count);
  std::vector<CK_SLOT_ID> matching;
  for (CK_SLOT_ID slot : slots) {
    CK_TOKEN_INFO info{};
    if (CK_RV rv = f->C_GetTokenInfo(slot, &info); rv != CKR_OK)
      return Fail(CallError("C_GetTokenInfo", rv));
    if (TokenLabel(info) == label) matching.push_back(slot);
  }
  if (matching.empty()) return Fail(errutil::Errorf("no token with label {:?}", label));
  // A shared label is refused rather than settled by slot order.
  if (matching.size() > 1)
    return Fail(errutil::Errorf("{} tokens carry the label {:?}", matching.size(), label));
  return matching.front();
}

}  // namespace

Token::Token(std::unique_ptr<Module> module, CK_SLOT_ID slot, TokenOptions options)
    : module_(std::move(module)),
      f_(module_->functions()),
      slot_(slot),
      pin_(std::move(options.pin)),
      max_sessions_(options.max_sessions > 0 ? options.max_sessions : 1) {}

Token::~Token() { (void)Close(); }

errutil::Result<std::unique_ptr<Token>> Token::Open(TokenOptions options) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<Module> module, Module::Load(options.lib_path));
  CK_SLOT_ID slot = 0;
  if (!options.token_label.empty()) {
    KV_ASSIGN_OR_RETURN(slot, SlotWithToken(module->functions(), options.token_label));
  } else if (options.slot < 0) {
    // Rejected before the cast, which would turn -1 into a huge unsigned slot number.
    return Fail(errutil::Errorf("slot {} is not a slot number", options.slot));
  } else {
    slot = static_cast<CK_SLOT_ID>(options.slot);
  }
  std::unique_ptr<Token> token(new Token(std::move(module), slot, std::move(options)));
  // The first session logs in, so that a wrong PIN fails here and not at the
  // first operation.
  auto first = token->Borrow();
  if (!first) return Fail(first.error());
  // The borrowed session goes back to the pool on return, ready for the first caller.
  return token;
}

errutil::Result<Session> Token::Borrow() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return Fail(Err("PKCS#11 context is closed"));
    if (!idle_.empty()) {
      CK_SESSION_HANDLE session = idle_.back();
      idle_.pop_back();
      return Session(this, f_, session);
    }
    if (open_ < max_sessions_) break;
    returned_.wait(lock);
  }
  // Counted while it is being opened, so that Close waits for it.
  ++open_;
  // Opening and logging in run without the lock, so other threads can still borrow and return.
  lock.unlock();
  auto session = OpenSession();
  if (!session) {
    lock.lock();
    // Gives the reserved place back and wakes the waiters: a Borrow may now open its own session,
    // and Close may be done waiting.
    --open_;
    returned_.notify_all();
    return Fail(session.error());
  }
  return Session(this, f_, *session);
}

errutil::Result<CK_SESSION_HANDLE> Token::OpenSession() {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // Read-write: generating token objects needs it.
  if (CK_RV rv =
          f_->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
      rv != CKR_OK) {
    return Fail(CallError("C_OpenSession", rv));
  }
  auto fail = [&](std::string_view function, CK_RV rv) {
    f_->C_CloseSession(session);
    return Fail(CallError(function, rv));
  };
  CK_SESSION_INFO info{};
  if (CK_RV rv = f_->C_GetSessionInfo(session, &info); rv != CKR_OK)
    return fail("C_GetSessionInfo", rv);
  if (info.state == CKS_RW_PUBLIC_SESSION || info.state == CKS_RO_PUBLIC_SESSION) {
    // pin_ is read without the lock. That works because this session is already counted in open_,
    // so Close cannot reach the point where it clears the PIN.
    CK_RV rv = f_->C_Login(session, CKU_USER, pin_.data(), pin_.size());
    // Another thread's session may have logged the token in meanwhile.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return fail("C_Login", rv);
  }
  return session;
}

void Token::Return(CK_SESSION_HANDLE session, bool broken) {
  std::lock_guard lock(mu_);
  if (broken || closed_) {
    // Closed while still counted in open_, so Close cannot finalize the module
    // under this call.
    f_->C_CloseSession(session);
    --open_;
  } else {
    idle_.push_back(session);
  }
  // Wakes all, since a single wake-up could go to a Borrow while Close is the one able to proceed,
  // or the reverse.
  returned_.notify_all();
}

errutil::Status Token::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  returned_.notify_all();
  // With 3 open and 2 idle, one is lent or being opened, so this waits. A thread must drop its own
  // session before calling Close or destroying the token.
  returned_.wait(lock, [&] { return open_ == idle_.size(); });
  errutil::Status status;
  for (CK_SESSION_HANDLE session : idle_) {
    CK_RV rv = f_->C_CloseSession(session);
    // The first error is kept, and the remaining sessions are still closed.
    if (rv != CKR_OK && status) status = Fail(CallError("C_CloseSession", rv));
  }
  idle_.clear();
  open_ = 0;
  pin_.Clear();
  auto finalized = module_->Close();
  if (!finalized && status) status = finalized;
  return status;
}

}  // namespace kolvarine::hsm
