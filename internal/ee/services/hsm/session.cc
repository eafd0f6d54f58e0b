/*
 * Runs PKCS#11 operations on one borrowed session handle and turns return codes into errors.
 * Return codes go through Check and reported sizes through CheckSize, and a failure in either
 * marks the session broken. Encrypt, Decrypt and Sign share SinglePart. The destructor hands the
 * handle and the broken mark to Token::Return, which keeps or closes the session, so the Token
 * must outlive it.
 */
#include "internal/ee/services/hsm/session.h"

#include "internal/ee/services/hsm/pkcs11_error.h"
#include "internal/ee/services/hsm/token.h"

namespace kolvarine::hsm {

using errutil::Fail;

namespace {

CK_BYTE_PTR In(std::span<const uint8_t> data) {
  // PKCS#11 input buffers are not const in the C interface but are only read.
  return const_cast<CK_BYTE_PTR>(data.data());
}

}  // namespace

// Clearing token_ in the source keeps its destructor from returning the same handle twice. The
// broken mark moves along, so an earlier failure is not lost.
Session::Session(Session&& other) noexcept
    : token_(other.token_), f_(other.f_), handle_(other.handle_), broken_(other.broken_) {
  other.token_ = nullptr;
}

Session::~Session() {
  if (token_ != nullptr) token_->Return(handle_, broken_);
}

errutil::Status Session::Check(std::string_view function, CK_RV rv) {
  if (rv == CKR_OK) return {};
  // Nothing clears this again, so one failed call keeps the session out of the pool even if later
  // calls succeed.
  broken_ = true;
  return Fail(CallError(function, rv));
}

errutil::Status Session::CheckSize(std::string_view function, CK_ULONG size, size_t capacity) {
  if (size <= capacity) return {};
  broken_ = true;
  return Fail(
      errutil::Errorf("{}: {} bytes reported for a buffer of {}", function, size, capacity));
}

errutil::Result<std::vector<CK_OBJECT_HANDLE>> Session::FindSecretKeys(std::string_view label) {
  CK_OBJECT_CLASS secret_key = CKO_SECRET_KEY;
  CK_ATTRIBUTE search[] = {
      {CKA_CLASS, &secret_key, sizeof(secret_key)},
      {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
  };
  KV_RETURN_IF_ERROR(Check("C_FindObjectsInit", f_->C_FindObjectsInit(handle_, search, 2)));
  std::vector<CK_OBJECT_HANDLE> found;
  errutil::Status status;
  for (;;) {
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    status = Check("C_FindObjects", f_->C_FindObjects(handle_, batch, std::size(batch), &count));
    // Checked before count is used as the end of the copy below. With 20 matching keys the rounds
    // give 16, 4 and then 0, which ends the loop; no match gives an empty vector, not an error.
    if (status) status = CheckSize("C_FindObjects", count, std::size(batch));
    if (!status || count == 0) break;
    found.insert(found.end(), batch, batch + count);
  }
  // The search ends whatever happened to it, or the session stays busy with it.
  errutil::Status ended = Check("C_FindObjectsFinal", f_->C_FindObjectsFinal(handle_));
  // An error from the search itself is reported ahead of one from ending it.
  KV_RETURN_IF_ERROR(status);
  KV_RETURN_IF_ERROR(ended);
  return found;
}

errutil::Result<CK_OBJECT_HANDLE> Session::GenerateKey(CK_MECHANISM mechanism,
                                                       std::span<CK_ATTRIBUTE> attributes) {
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  KV_RETURN_IF_ERROR(
      Check("C_GenerateKey",
            f_->C_GenerateKey(handle_, &mechanism, attributes.data(), attributes.size(), &key)));
  return key;
}

template <typename Out>
errutil::Result<Out> Session::SinglePart(const SinglePartCall& call, CK_MECHANISM mechanism,
                                         CK_OBJECT_HANDLE key, std::span<const uint8_t> data,
                                         size_t capacity) {
  KV_RETURN_IF_ERROR(Check(call.init_name, call.init(handle_, &mechanism, key)));
  Out out(capacity);
  // Goes in as the room in the buffer and comes back as the length of the output: a 32-byte MAC in
  // a buffer of 64 is cut to 32.
  CK_ULONG size = out.size();
  KV_RETURN_IF_ERROR(Check(call.name, call.run(handle_, In(data), data.size(), out.data(), &size)));
  // Must come before the resize, which would otherwise grow the output with bytes the token never
  // wrote.
  KV_RETURN_IF_ERROR(CheckSize(call.name, size, out.size()));
  out.resize(size);
  return out;
}

errutil::Result<cipher::Bytes> Session::Encrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                                std::span<const uint8_t> data) {
  return SinglePart<cipher::Bytes>({"C_EncryptInit", f_->C_EncryptInit, "C_Encrypt", f_->C_Encrypt},
                                   mechanism, key, data, data.size());
}

errutil::Result<cipher::SecretBytes> Session::Decrypt(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                                      std::span<const uint8_t> data) {
  return SinglePart<cipher::SecretBytes>(
      {"C_DecryptInit", f_->C_DecryptInit, "C_Decrypt", f_->C_Decrypt}, mechanism, key, data,
      data.size());
}

errutil::Result<cipher::Bytes> Session::Sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key,
                                             std::span<const uint8_t> data, size_t max_size) {
  return SinglePart<cipher::Bytes>({"C_SignInit", f_->C_SignInit, "C_Sign", f_->C_Sign}, mechanism,
                                   key, data, max_size);
}

errutil::Status Session::GenerateRandom(std::span<uint8_t> out) {
  return Check("C_GenerateRandom", f_->C_GenerateRandom(handle_, out.data(), out.size()));
}

}  // namespace kolvarine::hsm
