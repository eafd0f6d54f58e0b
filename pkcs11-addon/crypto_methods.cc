/*
 * Connects the digest, sign, verify, encrypt, decrypt and key methods of the add-on to the
 * matching entries of a PKCS#11 function list. A method gets the list from its Call, checks the
 * argument count and converts the arguments in order, so a bad argument stops it before the
 * cryptographic function runs. Synchronous forms then run the function and build the result;
 * callback forms take the same arguments plus a function and queue a worker instead. No operation
 * state is kept here: it belongs to the module's session, so an Init call has to come before the
 * data and Final calls on that session.
 */
#include "pkcs11-addon/crypto_methods.h"

#include <memory>

#include "pkcs11-addon/methods.h"

namespace kolvarine::pkcs11addon {
namespace {

// Stands in for the data of an empty Buffer: 0 bytes to read, or a capacity
// of 0 that a module keeping to the standard never writes.
CK_BYTE empty_bytes[1];

using InitFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
using UpdateFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// Each method's converted arguments, shared by the method and its callback
// form: `kCount` of them, read in order by Read, which stops at the first
// that fails with the TypeError its converter has thrown.

// (session, Buffer, Buffer): the single-part and dual-function updates, and
// C_Verify (data, signature).
struct TwoBuffers {
  // kCount and Read have to change together. ReadArgs asks for exactly kCount arguments and
  // ReadCallbackArgs for one more, so C_Sign takes 3 and C_SignCallback takes 4, with the function
  // at index 3.
  static constexpr size_t kCount = 3;
  bool Read(const Args& args) {
    return get_args_session_handle(args, 0, session) && get_args_bytes(args, 1, first) &&
           get_args_bytes(args, 2, second);
  }
  CK_SESSION_HANDLE session = 0;
  // first is input in each use. second is the output in InOut, where the module writes through its
  // pointer, but a second input in the verify methods.
  BufferArg first, second;
};

// (session, Buffer): the Final functions and C_VerifyFinal (signature).
struct OneBuffer {
  static constexpr size_t kCount = 2;
  bool Read(const Args& args) {
    return get_args_session_handle(args, 0, session) && get_args_bytes(args, 1, bytes);
  }
  CK_SESSION_HANDLE session = 0;
  // Output for the Final functions that return bytes, input for Update and C_VerifyFinal.
  BufferArg bytes;
};

// The key-making methods start with (session, mechanism); workers take the
// mechanism, hence the unique_ptr.
bool KeyArgs(const Args& args, CK_SESSION_HANDLE& session,
             std::unique_ptr<MechanismWrapper>& mechanism) {
  // Made before any argument is read, so that get_args_mechanism has an object to fill. If a later
  // argument fails, the caller's struct still owns it and frees it on return.
  mechanism = std::make_unique<MechanismWrapper>();
  return get_args_session_handle(args, 0, session) && get_args_mechanism(args, 1, *mechanism);
}

// Owns the memory that the module's pointers will refer to. A synchronous method keeps the struct
// on its stack during the call, and a callback form moves the members into its worker.
struct GenerateKeyArgs {
  static constexpr size_t kCount = 3;
  bool Read(const Args& args) {
    return KeyArgs(args, session, mechanism) && ReadTemplate(args, 2, attrs);
  }
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> attrs;
};

struct GenerateKeyPairArgs {
  static constexpr size_t kCount = 4;
  bool Read(const Args& args) {
    // Public template first, private second, the same order as the parameters of the module's
    // function. If the private one fails, the struct frees the public one already read.
    return KeyArgs(args, session, mechanism) && ReadTemplate(args, 2, public_attrs) &&
           ReadTemplate(args, 3, private_attrs);
  }
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  std::unique_ptr<AttributesWrapper> public_attrs, private_attrs;
};

struct DeriveKeyArgs {
  static constexpr size_t kCount = 4;
  bool Read(const Args& args) {
    // The base key is checked before the template, so a bad handle is reported without running any
    // getter of the template's entries.
    return KeyArgs(args, session, mechanism) && get_args_handle(args, 2, base_key) &&
           ReadTemplate(args, 3, attrs);
  }
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE base_key = 0;
  std::unique_ptr<AttributesWrapper> attrs;
};

struct WrapKeyArgs {
  static constexpr size_t kCount = 5;
  bool Read(const Args& args) {
    return KeyArgs(args, session, mechanism) && get_args_handle(args, 2, wrapping_key) &&
           get_args_handle(args, 3, key) && get_args_bytes(args, 4, output);
  }
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  // Both are handles of the same form, so swapped arguments pass conversion. wrapping_key,
  // argument 2, does the encrypting, and key, argument 3, is the one that gets wrapped.
  CK_OBJECT_HANDLE wrapping_key = 0, key = 0;
  BufferArg output;
};

struct UnwrapKeyArgs {
  // The callback form takes 5 + 1 = 6 arguments, which has to stay within kMaxArgs for argv to
  // hold the function.
  static constexpr size_t kCount = 5;
  bool Read(const Args& args) {
    // The template's getters run after the wrapped key is read and may detach
    // its Buffer, which frees or moves the bytes: read it again after them.
    return KeyArgs(args, session, mechanism) && get_args_handle(args, 2, unwrapping_key) &&
           get_args_bytes(args, 3, wrapped) && ReadTemplate(args, 4, attrs) &&
           get_args_bytes(args, 3, wrapped);
  }
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<MechanismWrapper> mechanism;
  CK_OBJECT_HANDLE unwrapping_key = 0;
  // Ends up with the second read, so pointer and length describe the Buffer as it is after the
  // template's getters have run.
  BufferArg wrapped;
  std::unique_ptr<AttributesWrapper> attrs;
};

// The function list once the arguments of a synchronous method are read, or
// null after the error has been thrown.
template <class A>
CK_FUNCTION_LIST_PTR ReadArgs(Call& call, A& a) {
  // The order decides which error is seen: a module that is not loaded comes first, then a wrong
  // argument count, then the first argument that does not convert.
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, A::kCount) || !a.Read(call.args)) return nullptr;
  return f;
}

// The same for a callback form: its twin's arguments, then the function.
template <class A>
CK_FUNCTION_LIST_PTR ReadCallbackArgs(Call& call, A& a, napi_value& callback) {
  // Errors found here are thrown from the method itself and do not go to the callback, because no
  // worker has been made yet.
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, A::kCount + 1) || !a.Read(call.args) ||
      !get_args_function(call.args, A::kCount, callback)) {
    return nullptr;
  }
  return f;
}

// (session, input, output) -> bytes written.
template <InOutFunction CK_FUNCTION_LIST::*Member>
napi_value InOut(napi_env env, napi_callback_info info) {
  // Member picks the entry of the function list at compile time, so one body serves the functions
  // that share this signature. The pointer itself is read from the list at run time.
  Call call(env, info);
  TwoBuffers a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  // Goes in as the room in the output and comes back as the count the module reports. A SHA-256
  // digest into a 64-byte Buffer enters with 64 and comes back with 32, which is the method's
  // result.
  CK_ULONG written = a.second.length;
  if (!Check(env, call.Run(f->*Member, a.session, a.first.data, a.first.length, a.second.data,
                           &written)))
    return nullptr;
  return NewWritten(env, written, a.second);
}

template <InOutFunction CK_FUNCTION_LIST::*Member, class W>
napi_value InOutCallback(napi_env env, napi_callback_info info, const char* worker_name) {
  Call call(env, info);
  TwoBuffers a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // The worker gets the function pointer itself and both BufferArgs, JavaScript values included. A
  // class used as W needs a constructor that takes these arguments in this order.
  Queue(env, std::make_unique<W>(call, callback, f->*Member, a.session, a.first, a.second),
        worker_name);
  // A null return with no exception pending reads as undefined in JavaScript.
  return nullptr;
}

// (session, output) -> bytes written: the Final functions.
template <OutFunction CK_FUNCTION_LIST::*Member>
napi_value Out(napi_env env, napi_callback_info info) {
  Call call(env, info);
  OneBuffer a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  // Capacity in, count out, as in InOut. A Final call may produce 0 bytes when the module has
  // nothing held back, and 0 is then a normal result, not a failure.
  CK_ULONG written = a.bytes.length;
  if (!Check(env, call.Run(f->*Member, a.session, a.bytes.data, &written))) return nullptr;
  return NewWritten(env, written, a.bytes);
}

template <OutFunction CK_FUNCTION_LIST::*Member>
napi_value OutCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  OneBuffer a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // Worker2 serves all the functions of this shape, so the template has no worker parameter as
  // InOutCallback does.
  Queue(env, std::make_unique<Worker2>(call, callback, f->*Member, a.session, a.bytes), "Worker2");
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
  // A local is enough because the module call below runs before this method returns. The
  // key-making methods use a unique_ptr, as their callback forms hand the mechanism on.
  MechanismWrapper mechanism;
  CK_OBJECT_HANDLE key = 0;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_mechanism(call.args, 1, mechanism) || !get_args_handle(call.args, 2, key)) {
    return nullptr;
  }
  // The result of Check can be ignored: after a failure the error is pending, after success the
  // method returns undefined, and both need the same null return.
  Check(env, call.Run(f->*Member, session, mechanism.get(), key));
  return nullptr;
}

// (session, data): the Update functions that produce nothing.
template <UpdateFunction CK_FUNCTION_LIST::*Member>
napi_value Update(napi_env env, napi_callback_info info) {
  Call call(env, info);
  OneBuffer a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  // The Buffer is input here, so its length goes by value and nothing is reported back. The bytes
  // join the operation that the matching Init started on this session.
  Check(env, call.Run(f->*Member, a.session, a.bytes.data, a.bytes.length));
  return nullptr;
}

// Properties are set in argument order, and JavaScript lists them in that order, so the caller
// decides which key comes first. Each value is a new Buffer holding the raw handle.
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
  // In PKCS#11 a null output pointer asks for the needed length and writes nothing. Without this
  // line an empty output Buffer could turn a call into such a query; with it, the module sees a
  // real buffer with 0 bytes of room and can answer CKR_BUFFER_TOO_SMALL.
  if (out.data == nullptr) out.data = empty_bytes;
  return true;
}

// Digest.

napi_value Pkcs11::C_DigestInit(napi_env env, napi_callback_info info) {
  // Written out by hand because the digest Init function has no key parameter and so does not
  // match InitFunction; it takes 2 arguments instead of 3.
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  MechanismWrapper mechanism;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_mechanism(call.args, 1, mechanism)) {
    return nullptr;
  }
  Check(env, call.Run(f->C_DigestInit, session, mechanism.get()));
  return nullptr;
}

// The whole message is the first Buffer and the hash goes into the second. Success ends the
// operation, so the next message needs a new C_DigestInit.
napi_value Pkcs11::C_Digest(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Digest>(env, info);
}

napi_value Pkcs11::C_DigestCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Digest, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_DigestUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_DigestUpdate>(env, info);
}

// Adds the value of a secret key to the running digest by its handle, so the key's bytes do not
// pass through JavaScript. The hash comes later, from C_DigestFinal.
napi_value Pkcs11::C_DigestKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE key = 0;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_handle(call.args, 1, key))
    return nullptr;
  Check(env, call.Run(f->C_DigestKey, session, key));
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

// The second Buffer receives the signature and has to be large enough: an RSA key of 2048 bits
// needs 256 bytes. With a larger one, the returned count tells where the signature ends.
napi_value Pkcs11::C_Sign(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Sign>(env, info);
}

napi_value Pkcs11::C_SignCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Sign, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_SignUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_SignUpdate>(env, info);
}

// Ends a signature whose data came in through C_SignUpdate, so the one Buffer is the output.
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
  // Cannot use InOut: both Buffers are input, the signature length goes by value, and there is no
  // count to return.
  Call call(env, info);
  TwoBuffers a;  // data, signature
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  if (!Check(env, call.Run(f->C_Verify, a.session, a.first.data, a.first.length, a.second.data,
                           a.second.length))) {
    return nullptr;
  }
  return True(env);
}

napi_value Pkcs11::C_VerifyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  TwoBuffers a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // Needs a worker class of its own, since the C_Verify function takes the second length by value
  // where Worker's functions take a pointer to it.
  Queue(env,
        std::make_unique<WorkerVerify>(call, callback, f->C_Verify, a.session, a.first, a.second),
        "WorkerVerify");
  return nullptr;
}

napi_value Pkcs11::C_VerifyUpdate(napi_env env, napi_callback_info info) {
  return Update<&CK_FUNCTION_LIST::C_VerifyUpdate>(env, info);
}

napi_value Pkcs11::C_VerifyFinal(napi_env env, napi_callback_info info) {
  Call call(env, info);
  OneBuffer a;  // signature
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  // The data came in earlier through C_VerifyUpdate, which leaves the signature as the one Buffer.
  // A mismatch is an error return from the module, so the line below is reached for a good
  // signature.
  if (!Check(env, call.Run(f->C_VerifyFinal, a.session, a.bytes.data, a.bytes.length)))
    return nullptr;
  return True(env);
}

napi_value Pkcs11::C_VerifyFinalCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  OneBuffer a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  Queue(env,
        std::make_unique<WorkerVerifyFinal>(call, callback, f->C_VerifyFinal, a.session, a.bytes),
        "WorkerVerifyFinal");
  return nullptr;
}

napi_value Pkcs11::C_VerifyRecoverInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_VerifyRecoverInit>(env, info);
}

// The signature is the input and the second Buffer receives the data recovered from it, the
// reverse of C_SignRecover.
napi_value Pkcs11::C_VerifyRecover(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_VerifyRecover>(env, info);
}

// Encrypt and decrypt.

napi_value Pkcs11::C_EncryptInit(napi_env env, napi_callback_info info) {
  return Init<&CK_FUNCTION_LIST::C_EncryptInit>(env, info);
}

// The output may need more room than the input: with padded AES-CBC, 16 bytes of plaintext become
// 32 bytes of ciphertext.
napi_value Pkcs11::C_Encrypt(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Encrypt>(env, info);
}

napi_value Pkcs11::C_EncryptCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Encrypt, Worker>(env, info, "Worker");
}

// The count can be lower than the input length because a module may hold back an incomplete block:
// with AES-CBC, 20 bytes in can give 16 out, and the other 4 wait for the next call.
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

// The plaintext can be shorter than the output Buffer: one 16-byte block of padded AES-CBC may
// hold 5 bytes of text. The result is then 5, and the bytes after them are not part of the
// plaintext.
napi_value Pkcs11::C_Decrypt(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_Decrypt>(env, info);
}

napi_value Pkcs11::C_DecryptCallback(napi_env env, napi_callback_info info) {
  return InOutCallback<&CK_FUNCTION_LIST::C_Decrypt, Worker>(env, info, "Worker");
}

napi_value Pkcs11::C_DecryptUpdate(napi_env env, napi_callback_info info) {
  return InOut<&CK_FUNCTION_LIST::C_DecryptUpdate>(env, info);
}

// With a padded mode the last block may come out here and not in C_DecryptUpdate, as the module
// cannot tell sooner which block carries the padding.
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

// Ciphertext in, plaintext out; the digest runs over the recovered plaintext, not over the input.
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

// Hands out each piece of plaintext before the signature over it has been checked. That answer
// comes from C_VerifyFinal, once all parts are in.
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
  GenerateKeyArgs a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // For an empty template data() is null and size() is 0, so the module gets no attributes. The
  // mechanism and template pointers belong to a, which lives until this method returns.
  if (!Check(env, call.Run(f->C_GenerateKey, a.session, a.mechanism->get(), a.attrs->data(),
                           a.attrs->size(), &key))) {
    return nullptr;
  }
  return NewHandle(env, key);
}

napi_value Pkcs11::C_GenerateKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  GenerateKeyArgs a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // The worker has to own the mechanism and template, since a is destroyed when this method
  // returns and the worker's call may come later. After the moves both pointers in a are null.
  Queue(env,
        std::make_unique<WorkerGenerateKey>(call, callback, f->C_GenerateKey, a.session,
                                            std::move(a.mechanism), std::move(a.attrs)),
        "WorkerGenerateKey");
  return nullptr;
}

napi_value Pkcs11::C_GenerateKeyPair(napi_env env, napi_callback_info info) {
  Call call(env, info);
  GenerateKeyPairArgs a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE, private_key = CK_INVALID_HANDLE;
  // The module writes the public handle first and the private one second, matching the order of
  // the templates. Swapping the last two arguments would compile, as both have the same type.
  if (!Check(env, call.Run(f->C_GenerateKeyPair, a.session, a.mechanism->get(),
                           a.public_attrs->data(), a.public_attrs->size(), a.private_attrs->data(),
                           a.private_attrs->size(), &public_key, &private_key))) {
    return nullptr;
  }
  // The synchronous form names the private key first; the callback form,
  // whose worker builds its own result, names the public key first.
  return KeyPairResult(env, "privateKey", private_key, "publicKey", public_key);
}

napi_value Pkcs11::C_GenerateKeyPairCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  GenerateKeyPairArgs a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  Queue(env,
        std::make_unique<WorkerGenerateKeyPair>(call, callback, f->C_GenerateKeyPair, a.session,
                                                std::move(a.mechanism), std::move(a.public_attrs),
                                                std::move(a.private_attrs)),
        "WorkerGenerateKeyPair");
  return nullptr;
}

napi_value Pkcs11::C_DeriveKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  DeriveKeyArgs a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // The base key is passed by handle next to the mechanism, whose parameter carries the other
  // inputs of the derivation. The template describes the new key and may be empty.
  if (!Check(env, call.Run(f->C_DeriveKey, a.session, a.mechanism->get(), a.base_key,
                           a.attrs->data(), a.attrs->size(), &key))) {
    return nullptr;
  }
  return NewHandle(env, key);
}

napi_value Pkcs11::C_DeriveKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  DeriveKeyArgs a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // base_key is a plain number and is copied, while the mechanism and template are moved so that
  // their memory outlives this method.
  Queue(env,
        std::make_unique<WorkerDeriveKey>(call, callback, f->C_DeriveKey, a.session,
                                          std::move(a.mechanism), a.base_key, std::move(a.attrs)),
        "WorkerDeriveKey");
  return nullptr;
}

napi_value Pkcs11::C_WrapKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  WrapKeyArgs a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  // The room needed depends on the mechanism: AES key wrap adds 8 bytes, so a 32-byte key needs an
  // output of 40.
  CK_ULONG written = a.output.length;
  if (!Check(env, call.Run(f->C_WrapKey, a.session, a.mechanism->get(), a.wrapping_key, a.key,
                           a.output.data, &written))) {
    return nullptr;
  }
  return NewWritten(env, written, a.output);
}

napi_value Pkcs11::C_WrapKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  WrapKeyArgs a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // The output goes over with its JavaScript value, which the worker needs to keep the Buffer
  // alive while the module writes into it.
  Queue(env,
        std::make_unique<WorkerWrapKey>(call, callback, f->C_WrapKey, a.session,
                                        std::move(a.mechanism), a.wrapping_key, a.key, a.output),
        "WorkerWrapKey");
  return nullptr;
}

napi_value Pkcs11::C_UnwrapKey(napi_env env, napi_callback_info info) {
  Call call(env, info);
  UnwrapKeyArgs a;
  CK_FUNCTION_LIST_PTR f = ReadArgs(call, a);
  if (f == nullptr) return nullptr;
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // The wrapped bytes are input, so their length goes by value. On success the new key stays in
  // the module and JavaScript gets its handle.
  if (!Check(env,
             call.Run(f->C_UnwrapKey, a.session, a.mechanism->get(), a.unwrapping_key,
                      a.wrapped.data, a.wrapped.length, a.attrs->data(), a.attrs->size(), &key))) {
    return nullptr;
  }
  return NewHandle(env, key);
}

napi_value Pkcs11::C_UnwrapKeyCallback(napi_env env, napi_callback_info info) {
  Call call(env, info);
  UnwrapKeyArgs a;
  napi_value callback = nullptr;
  CK_FUNCTION_LIST_PTR f = ReadCallbackArgs(call, a, callback);
  if (f == nullptr) return nullptr;
  // a.wrapped comes from the read made after the template, so the worker starts with the current
  // pointer and length.
  Queue(env,
        std::make_unique<WorkerUnwrapKey>(call, callback, f->C_UnwrapKey, a.session,
                                          std::move(a.mechanism), a.unwrapping_key, a.wrapped,
                                          std::move(a.attrs)),
        "WorkerUnwrapKey");
  return nullptr;
}

}  // namespace kolvarine::pkcs11addon
