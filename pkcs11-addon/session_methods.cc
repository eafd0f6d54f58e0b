/*
 * Checks the JavaScript arguments, runs a PKCS#11 session, login, operation-state or random
 * function with them and turns what the module wrote into a JavaScript value. Each method takes
 * the same path: build a Call, get the function list from Loaded(), convert the arguments, call
 * the module through Run and let Check raise the error of a failing return value. Run holds the
 * library's lock, so conversion comes before it and building the result after it. Loaded() and
 * Check() have already thrown when they report a failure, so returning null is enough then;
 * methods without a result return null on success too, which JavaScript sees as undefined.
 */
#include "pkcs11-addon/session_methods.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/pkcs11.h"

namespace kolvarine::pkcs11addon {
namespace {

// Where an empty Buffer's data would be: a module may take a null pointer
// for a length query or refuse it, even when it is asked for 0 bytes.
CK_BYTE_PTR NonNull(uint8_t* data) {
  // Static, so that the address stays valid after the return. It stands in for zero bytes only: it
  // may be paired with a length of 0 and nothing larger.
  static CK_BYTE nothing = 0;
  return data != nullptr ? data : &nothing;
}

// Lets a unique_ptr release memory from calloc; its default deleter would use delete, which must
// not be given such memory.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

// The slot ID is a 64-bit CK_ULONG, which a JavaScript number holds exactly only up to 2^53, so it
// goes out as a handle Buffer that keeps every bit. The other three fields become plain numbers.
napi_value NewSessionInfo(napi_env env, const CK_SESSION_INFO& info) {
  napi_value object = nullptr;
  napi_create_object(env, &object);
  napi_set_named_property(env, object, "slotID", NewHandle(env, info.slotID));
  napi_set_named_property(env, object, "state", NewUint32(env, info.state));
  napi_set_named_property(env, object, "flags", NewUint32(env, info.flags));
  napi_set_named_property(env, object, "deviceError", NewUint32(env, info.ulDeviceError));
  return object;
}

napi_value Pkcs11::C_OpenSession(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  // The null test comes first, so no argument is converted once Loaded() has thrown.
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SLOT_ID slot = 0;
  CK_FLAGS flags = 0;
  if (!get_args_slot_id(call.args, 0, slot) || !get_args_ulong(call.args, 1, flags)) return nullptr;
  // The flags go as given (the caller includes CKF_SERIAL_SESSION); no
  // notification callback is registered.
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // The module writes `session` during the call, so it is read only after Check has passed.
  if (!Check(env, call.Run(f->C_OpenSession, slot, flags, nullptr, nullptr, &session)))
    return nullptr;
  return NewHandle(env, session);
}

napi_value Pkcs11::C_CloseSession(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  if (!get_args_session_handle(call.args, 0, session)) return nullptr;
  // Check's answer is not needed: both outcomes return null, and on a failure the caller sees the
  // exception it raised.
  Check(env, call.Run(f->C_CloseSession, session));
  return nullptr;
}

// Takes a slot, not a session: session handles the script still holds for that slot are invalid
// afterwards.
napi_value Pkcs11::C_CloseAllSessions(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SLOT_ID slot = 0;
  if (!get_args_slot_id(call.args, 0, slot)) return nullptr;
  Check(env, call.Run(f->C_CloseAllSessions, slot));
  return nullptr;
}

napi_value Pkcs11::C_GetSessionInfo(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  if (!get_args_session_handle(call.args, 0, session)) return nullptr;
  CK_SESSION_INFO result;
  // A field that the module leaves unwritten then reads as 0, and no stack content reaches
  // JavaScript.
  std::memset(&result, 0, sizeof result);
  if (!Check(env, call.Run(f->C_GetSessionInfo, session, &result))) return nullptr;
  return NewSessionInfo(env, result);
}

// Asks the module twice: a null buffer first, to learn the length, then a buffer of that length.
// Run takes the lock for each call separately, so another thread's call may come in between.
napi_value Pkcs11::C_GetOperationState(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  if (!get_args_session_handle(call.args, 0, session)) return nullptr;
  CK_ULONG length = 0;
  if (!Check(env, call.Run(f->C_GetOperationState, session, nullptr, &length))) return nullptr;
  // calloc, so that a length no memory can hold fails as "out of host memory"
  // instead of ending the process; one byte at least, so that the second call
  // never passes a null buffer (which would be a length query again).
  const CK_ULONG capacity = length;
  std::unique_ptr<CK_BYTE, FreeDeleter> state(
      static_cast<CK_BYTE_PTR>(std::calloc(std::max<CK_ULONG>(capacity, 1), 1)));
  if (state == nullptr) {
    throw_rv_error(env, CKR_HOST_MEMORY);
    return nullptr;
  }
  // `length` goes in as the capacity the module asked for. After an answer of 0 it stays 0,
  // although one byte was allocated.
  if (!Check(env, call.Run(f->C_GetOperationState, session, state.get(), &length))) return nullptr;
  // The second answer may differ from the first. With a capacity of 176, a final length of 160
  // copies 160 bytes, while 200 copies 176, which is all that was allocated.
  return NewBufferCopy(env, state.get(), std::min(length, capacity));
}

napi_value Pkcs11::C_SetOperationState(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 4)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  uint8_t* state = nullptr;
  size_t length = 0;
  CK_OBJECT_HANDLE encryption_key = 0, authentication_key = 0;
  // Evaluated left to right and stopped at the first failure, so the module is not called with a
  // half-converted argument list.
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_buffer(call.args, 1, state, length) ||
      !get_args_handle(call.args, 2, encryption_key) ||
      !get_args_handle(call.args, 3, authentication_key)) {
    return nullptr;
  }
  Check(env, call.Run(f->C_SetOperationState, session, NonNull(state), length, encryption_key,
                      authentication_key));
  return nullptr;
}

napi_value Pkcs11::C_Login(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 3)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  CK_USER_TYPE user = 0;
  // A local of this method, so the copy of the PIN outlives the module's call and goes away on
  // every return path, a failed login included.
  SecureText pin;
  if (!get_args_session_handle(call.args, 0, session) || !get_args_ulong(call.args, 1, user) ||
      !ReadString(call.args, 2, pin)) {
    return nullptr;
  }
  Check(env, call.Run(f->C_Login, session, user, pin.utf8(), pin.size()));
  return nullptr;
}

napi_value Pkcs11::C_Logout(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 1)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  if (!get_args_session_handle(call.args, 0, session)) return nullptr;
  Check(env, call.Run(f->C_Logout, session));
  return nullptr;
}

napi_value Pkcs11::C_SeedRandom(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  uint8_t* seed = nullptr;
  size_t length = 0;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_buffer(call.args, 1, seed, length)) {
    return nullptr;
  }
  // An empty seed still reaches the module, as a non-null pointer with length 0.
  Check(env, call.Run(f->C_SeedRandom, session, NonNull(seed), length));
  return nullptr;
}

// The Buffer's own length says how many random bytes are wanted. The module writes straight into
// the Buffer's memory, so the result needs no copy.
napi_value Pkcs11::C_GenerateRandom(napi_env env, napi_callback_info info) {
  Call call(env, info);
  CK_FUNCTION_LIST_PTR f = call.Loaded();
  if (f == nullptr || !get_args(call.args, 2)) return nullptr;
  CK_SESSION_HANDLE session = 0;
  uint8_t* data = nullptr;
  size_t length = 0;
  if (!get_args_session_handle(call.args, 0, session) ||
      !get_args_buffer(call.args, 1, data, length)) {
    return nullptr;
  }
  if (!Check(env, call.Run(f->C_GenerateRandom, session, NonNull(data), length))) return nullptr;
  return call.args.argv[1];  // the caller's Buffer, now filled
}

}  // namespace kolvarine::pkcs11addon
