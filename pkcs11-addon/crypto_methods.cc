#include "pkcs11-addon/crypto_methods.h"

#include <algorithm>
#include <memory>

#include "pkcs11-addon/methods.h"

namespace kolvarine::pkcs11addon {
namespace {

// Stands in for the data of an empty Buffer: 0 bytes to read, or a capacity
// of 0 that a module keeping to the standard never writes.
CK_BYTE empty_bytes[1];

using InitFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
using UpdateFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

napi_value True(napi_env env) {
  napi_value v = nullptr;
  napi_get_boolean(env, true, &v);
  return v;
}

// The bytes written, never more than the Buffer holds.
napi_value Written(napi_env env, CK_ULONG written, const BufferArg& output) {
  return NewUint32(env, std::min<CK_ULONG>(written, output.length));
}

// (session, input, output) -> bytes written.
template <InOutFunction CK_FUNCTION_LIST::*Member>
napi_value InOut(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg input, output;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, input) ||
      !get_args_bytes(call.args, 2, output)) {
    return nullptr;
  }
  CK_ULONG written = output.length;
  if (!Check(env, (f->*Member)(session, input.data, input.length, output.data, &written)))
    return nullptr;
  return Written(env, written, output);
}

template <InOutFunction CK_FUNCTION_LIST::*Member, class W>
napi_value InOutCallback(napi_env env, napi_callback_info info, const char* worker_name) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg input, output;
  napi_value callback = nullptr;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, input) ||
      !get_args_bytes(call.args, 2, output) || !get_args_function(call.args, 3, callback)) {
    return nullptr;
  }
  Queue(env, std::make_unique<W>(call, callback, f->*Member, session, input, output), worker_name);
  return nullptr;
}

// (session, output) -> bytes written: the Final functions.
template <OutFunction CK_FUNCTION_LIST::*Member>
napi_value Out(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg output;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, output))
    return nullptr;
  CK_ULONG written = output.length;
  if (!Check(env, (f->*Member)(session, output.data, &written))) return nullptr;
  return Written(env, written, output);
}

template <OutFunction CK_FUNCTION_LIST::*Member>
napi_value OutCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg output;
  napi_value callback = nullptr;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, output) ||
      !get_args_function(call.args, 2, callback)) {
    return nullptr;
  }
  Queue(env, std::make_unique<Worker2>(call, callback, f->*Member, session, output), "Worker2");
  return nullptr;
}

// (session, mechanism, key): the Init functions but C_DigestInit. The
// mechanism, parameter included, is converted before the key handle.
template <InitFunction CK_FUNCTION_LIST::*Member>
napi_value Init(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  MechanismWrapper mechanism;
  CK_OBJECT_HANDLE key = 0;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_mechanism(call.args, 1, mechanism) || !get_args_handle(call.args, 2, key)) {
    return nullptr;
  }
  Check(env, (f->*Member)(session, mechanism.get(), key));
  return nullptr;
}

// (session, data): the Update functions that produce nothing.
template <UpdateFunction CK_FUNCTION_LIST::*Member>
napi_value Update(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg data;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, data))
    return nullptr;
  Check(env, (f->*Member)(session, data.data, data.length));
  return nullptr;
}

// The shared conversions of the key-making methods.
bool KeyArgs(Call& call, CK_SESSION_HANDLE& session, std::unique_ptr<MechanismWrapper>& mechanism) {
  mechanism = std::make_unique<MechanismWrapper>();
  return get_args_session_handle(call.args, 0, session) &&
         get_args_mechanism(call.args, 1, *mechanism);
}

napi_value KeyPairResult(napi_env env, const char* first, CK_OBJECT_HANDLE first_key,
                         const char* second, CK_OBJECT_HANDLE second_key) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  napi_set_named_property(env, object, first, NewHandle(env, first_key));
  napi_set_named_property(env, object, second, NewHandle(env, second_key));
  return object;
}

}  // namespace

bool get_args_bytes(const Args& args, size_t index, BufferArg& out) {
  if (!get_args_buffer(args, index, out)) return false;
  if (out.data == nullptr) out.data = empty_bytes;
  return true;
}

// Digest.

napi_value Pkcs11::C_DigestInit(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  MechanismWrapper mechanism;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_mechanism(call.args, 1, mechanism)) {
    return nullptr;
  }
  Check(env, f->C_DigestInit(session, mechanism.get()));
  return nullptr;
}

napi_value Pkcs11::C_Digest(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Digest>(env, info);
}

napi_value Pkcs11::C_DigestCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Digest, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_DigestUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_DigestUpdate>(env, info);
}

napi_value Pkcs11::C_DigestKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE key = 0;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, key))
    return nullptr;
  Check(env, f->C_DigestKey(session, key));
  return nullptr;
}

napi_value Pkcs11::C_DigestFinal(napi_env env, napi_callback_info info) {
  return Out<&CK_FUNCTION_LIST::C_DigestFinal>(env, info);
}

napi_value Pkcs11::C_DigestFinalCallback(napi_env env, napi_callback_info info) {
  return OutCallback<&CK_FUNCTION_LIST::C_DigestFinal>(env, info);
}

// Sign.

napi_value Pkcs11::C_SignInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_SignInit>(env, info);
}

napi_value Pkcs11::C_Sign(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Sign>(env, info);
}

napi_value Pkcs11::C_SignCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Sign, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_SignUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_SignUpdate>(env, info);
}

napi_value Pkcs11::C_SignFinal(napi_env env, napi_callback_info info) {
  return Out<&CK_FUNCTION_LIST::C_SignFinal>(env, info);
}

napi_value Pkcs11::C_SignFinalCallback(napi_env env, napi_callback_info info) {
  return OutCallback<&CK_FUNCTION_LIST::C_SignFinal>(env, info);
}

napi_value Pkcs11::C_SignRecoverInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_SignRecoverInit>(env, info);
}

napi_value Pkcs11::C_SignRecover(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_SignRecover>(env, info);
}

// Verify: true, or the module's error (a bad signature is never false).

napi_value Pkcs11::C_VerifyInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_VerifyInit>(env, info);
}

napi_value Pkcs11::C_Verify(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg data, signature;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, data) ||
      !get_args_bytes(call.args, 2, signature)) {
    return nullptr;
  }
  if (!Check(env, f->C_Verify(session, data.data, data.length, signature.data, signature.length)))
    return nullptr;
  return True(env);
}

napi_value Pkcs11::C_VerifyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg data, signature;
  napi_value callback = nullptr;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, data) ||
      !get_args_bytes(call.args, 2, signature) || !get_args_function(call.args, 3, callback)) {
    return nullptr;
  }
  Queue(env, std::make_unique<WorkerVerify>(call, callback, f->C_Verify, session, data, signature),
        "WorkerVerify");
  return nullptr;
}

napi_value Pkcs11::C_VerifyUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_VerifyUpdate>(env, info);
}

napi_value Pkcs11::C_VerifyFinal(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg signature;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, signature))
    return nullptr;
  if (!Check(env, f->C_VerifyFinal(session, signature.data, signature.length))) return nullptr;
  return True(env);
}

napi_value Pkcs11::C_VerifyFinalCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  BufferArg signature;
  napi_value callback = nullptr;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_bytes(call.args, 1, signature) ||
      !get_args_function(call.args, 2, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerVerifyFinal>(call, callback, f->C_VerifyFinal, session, signature),
        "WorkerVerifyFinal");
  return nullptr;
}

napi_value Pkcs11::C_VerifyRecoverInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_VerifyRecoverInit>(env, info);
}

napi_value Pkcs11::C_VerifyRecover(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_VerifyRecover>(env, info);
}

// Encrypt and decrypt.

napi_value Pkcs11::C_EncryptInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_EncryptInit>(env, info);
}

napi_value Pkcs11::C_Encrypt(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Encrypt>(env, info);
}

napi_value Pkcs11::C_EncryptCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Encrypt, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_EncryptUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_EncryptUpdate>(env, info);
}

napi_value Pkcs11::C_EncryptFinal(napi_env env, napi_callback_info info) {
  return Out<&CK_FUNCTION_LIST::C_EncryptFinal>(env, info);
}

napi_value Pkcs11::C_EncryptFinalCallback(napi_env env, napi_callback_info info) {
  return OutCallback<&CK_FUNCTION_LIST::C_EncryptFinal>(env, info);
}

napi_value Pkcs11::C_DecryptInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_DecryptInit>(env, info);
}

napi_value Pkcs11::C_Decrypt(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Decrypt>(env, info);
}

napi_value Pkcs11::C_DecryptCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Decrypt, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_DecryptUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_DecryptUpdate>(env, info);
}

napi_value Pkcs11::C_DecryptFinal(napi_env env, napi_callback_info info) {
  return Out<&CK_FUNCTION_LIST::C_DecryptFinal>(env, info);
}

napi_value Pkcs11::C_DecryptFinalCallback(napi_env env, napi_callback_info info) {
  return OutCallback<&CK_FUNCTION_LIST::C_DecryptFinal>(env, info);
}

// Dual-function updates.

napi_value Pkcs11::C_DigestEncryptUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_DigestEncryptUpdate>(env, info);
}

napi_value Pkcs11::C_DigestEncryptUpdateCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_DigestEncryptUpdate, WorkerDualOperation>(
      env, info, "WorkerDualOperation");
}

napi_value Pkcs11::C_DecryptDigestUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_DecryptDigestUpdate>(env, info);
}

napi_value Pkcs11::C_DecryptDigestUpdateCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_DecryptDigestUpdate, WorkerDualOperation>(
      env, info, "WorkerDualOperation");
}

napi_value Pkcs11::C_SignEncryptUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_SignEncryptUpdate>(env, info);
}

napi_value Pkcs11::C_SignEncryptUpdateCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_SignEncryptUpdate, WorkerDualOperation>(
      env, info, "WorkerDualOperation");
}

napi_value Pkcs11::C_DecryptVerifyUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_DecryptVerifyUpdate>(env, info);
}

napi_value Pkcs11::C_DecryptVerifyUpdateCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_DecryptVerifyUpdate, WorkerDualOperation>(
      env, info, "WorkerDualOperation");
}

// Keys.

napi_value Pkcs11::C_GenerateKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!KeyArgs(call, session, mechanism) || !ReadTemplate(call.args, 2, attrs)) return nullptr;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (!Check(env, f->C_GenerateKey(session, mechanism->get(), attrs->data(), attrs->size(), &key)))
    return nullptr;
  return NewHandle(env, key);
}

napi_value Pkcs11::C_GenerateKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> attrs;
  napi_value callback = nullptr;
  if (!KeyArgs(call, session, mechanism) || !ReadTemplate(call.args, 2, attrs) ||
      !get_args_function(call.args, 3, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerGenerateKey>(call, callback, f->C_GenerateKey, session,
                                            std::move(mechanism), std::move(attrs)),
        "WorkerGenerateKey");
  return nullptr;
}

napi_value Pkcs11::C_GenerateKeyPair(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> public_attrs, private_attrs;
  if (!KeyArgs(call, session, mechanism) || !ReadTemplate(call.args, 2, public_attrs) ||
      !ReadTemplate(call.args, 3, private_attrs)) {
    return nullptr;
  }
  CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE, private_key = CK_INVALID_HANDLE;
  if (!Check(env, f->C_GenerateKeyPair(session, mechanism->get(), public_attrs->data(),
                                       public_attrs->size(), private_attrs->data(),
                                       private_attrs->size(), &public_key, &private_key))) {
    return nullptr;
  }
  // The synchronous form names the private key first; the callback form,
  // whose worker builds its own result, names the public key first.
  return KeyPairResult(env, "privateKey", private_key, "publicKey", public_key);
}

napi_value Pkcs11::C_GenerateKeyPairCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 5)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> public_attrs, private_attrs;
  napi_value callback = nullptr;
  if (!KeyArgs(call, session, mechanism) || !ReadTemplate(call.args, 2, public_attrs) ||
      !ReadTemplate(call.args, 3, private_attrs) || !get_args_function(call.args, 4, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerGenerateKeyPair>(call, callback, f->C_GenerateKeyPair, session,
                                                std::move(mechanism), std::move(public_attrs),
                                                std::move(private_attrs)),
        "WorkerGenerateKeyPair");
  return nullptr;
}

napi_value Pkcs11::C_DeriveKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE base_key = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, base_key) ||
      !ReadTemplate(call.args, 3, attrs)) {
    return nullptr;
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (!Check(env, f->C_DeriveKey(session, mechanism->get(), base_key, attrs->data(), attrs->size(),
                                 &key))) {
    return nullptr;
  }
  return NewHandle(env, key);
}

napi_value Pkcs11::C_DeriveKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 5)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE base_key = 0;
  std::unique_ptr<AttributesWrapper> attrs;
  napi_value callback = nullptr;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, base_key) ||
      !ReadTemplate(call.args, 3, attrs) || !get_args_function(call.args, 4, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerDeriveKey>(call, callback, f->C_DeriveKey, session,
                                          std::move(mechanism), base_key, std::move(attrs)),
        "WorkerDeriveKey");
  return nullptr;
}

napi_value Pkcs11::C_WrapKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 5)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE wrapping_key = 0, key = 0;
  BufferArg output;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, wrapping_key) ||
      !get_args_handle(call.args, 3, key) || !get_args_bytes(call.args, 4, output)) {
    return nullptr;
  }
  CK_ULONG written = output.length;
  if (!Check(env,
             f->C_WrapKey(session, mechanism->get(), wrapping_key, key, output.data, &written)))
    return nullptr;
  return Written(env, written, output);
}

napi_value Pkcs11::C_WrapKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 6)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE wrapping_key = 0, key = 0;
  BufferArg output;
  napi_value callback = nullptr;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, wrapping_key) ||
      !get_args_handle(call.args, 3, key) || !get_args_bytes(call.args, 4, output) ||
      !get_args_function(call.args, 5, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerWrapKey>(call, callback, f->C_WrapKey, session, std::move(mechanism),
                                        wrapping_key, key, output),
        "WorkerWrapKey");
  return nullptr;
}

napi_value Pkcs11::C_UnwrapKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 5)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE unwrapping_key = 0;
  BufferArg wrapped;
  std::unique_ptr<AttributesWrapper> attrs;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, unwrapping_key) ||
      !get_args_bytes(call.args, 3, wrapped) || !ReadTemplate(call.args, 4, attrs)) {
    return nullptr;
  }
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  if (!Check(env, f->C_UnwrapKey(session, mechanism->get(), unwrapping_key, wrapped.data,
                                 wrapped.length, attrs->data(), attrs->size(), &key))) {
    return nullptr;
  }
  return NewHandle(env, key);
}

napi_value Pkcs11::C_UnwrapKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 6)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE unwrapping_key = 0;
  BufferArg wrapped;
  std::unique_ptr<AttributesWrapper> attrs;
  napi_value callback = nullptr;
  if (!KeyArgs(call, session, mechanism) || !get_args_handle(call.args, 2, unwrapping_key) ||
      !get_args_bytes(call.args, 3, wrapped) || !ReadTemplate(call.args, 4, attrs) ||
      !get_args_function(call.args, 5, callback)) {
    return nullptr;
  }
  Queue(env,
        std::make_unique<WorkerUnwrapKey>(call, callback, f->C_UnwrapKey, session,
                                          std::move(mechanism), unwrapping_key, wrapped,
                                          std::move(attrs)),
        "WorkerUnwrapKey");
  return nullptr;
}

}  // namespace kolvarine::pkcs11addon
