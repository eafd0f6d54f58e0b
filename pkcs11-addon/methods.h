// How a PKCS11 method is written, and which file holds each one.
//
// Every method is a static member of Pkcs11 (pkcs11.h) named after the
// JavaScript method, taking (env, callback info) and returning a value or
// nullptr (undefined). It never lets a C++ exception out. The synchronous form:
//
//   napi_value Pkcs11::C_Encrypt(napi_env env, napi_callback_info info) {
//     Call call(env, info);
//     CK_FUNCTION_LIST_PTR f = call.Loaded();  // throws "PKCS11 module not loaded yet"
//     if (f == nullptr || !get_args(call.args, 3)) return nullptr;
//     CK_SESSION_HANDLE session;
//     BufferArg data, output;
//     if (!get_args_session_handle(call.args, 0, session) ||
//         !get_args_buffer(call.args, 1, data) || !get_args_buffer(call.args, 2, output)) {
//       return nullptr;  // the converter has thrown its TypeError
//     }
//     CK_ULONG written = output.length;
//     CK_RV rv = f->C_Encrypt(session, data.data, data.length, output.data, &written);
//     if (rv != CKR_OK) {
//       throw_rv_error(env, rv);
//       return nullptr;
//     }
//     return NewUint32(env, written);
//   }
//
// The callback form converts exactly like its twin, with one argument more,
// then checks the function and queues a worker (worker.h); it returns nothing:
//
//   napi_value Pkcs11::C_EncryptCallback(napi_env env, napi_callback_info info) {
//     Call call(env, info);
//     CK_FUNCTION_LIST_PTR f = call.Loaded();
//     if (f == nullptr || !get_args(call.args, 4)) return nullptr;
//     ... the twin's converters, indexes 0 to 2 ...
//     napi_value callback;
//     if (!get_args_function(call.args, 3, callback)) return nullptr;
//     Queue(env, std::make_unique<Worker>(call, callback, f->C_Encrypt, session, data, output),
//           "Worker");
//     return nullptr;
//   }
//
// Mechanisms (get_args_mechanism into a MechanismWrapper, mechanism.h) own copies
// of all their bytes; templates (ReadTemplate into an AttributesWrapper,
// convert.h) own theirs. Workers take both by unique_ptr. Handles are read
// with get_args_handle and returned with NewHandle (8-byte Buffers).
#ifndef KOLVARINE_PKCS11_ADDON_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_METHODS_H_

#include "pkcs11-addon/constants.h"
#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/mechanism.h"
#include "pkcs11-addon/pkcs11.h"
#include "pkcs11-addon/worker.h"

// load, close, C_Initialize, C_Finalize: pkcs11.cc.
// Information, slot and token methods: info_methods.cc.
#define KV_INFO_METHODS(X) \
  X(C_GetInfo)             \
  X(C_GetSlotList)         \
  X(C_GetSlotInfo)         \
  X(C_GetTokenInfo)        \
  X(C_GetMechanismList)    \
  X(C_GetMechanismInfo)    \
  X(C_InitToken)           \
  X(C_InitPIN)             \
  X(C_SetPIN)              \
  X(C_WaitForSlotEvent)

// Session, login, state and random methods: session_methods.cc.
#define KV_SESSION_METHODS(X) \
  X(C_OpenSession)            \
  X(C_CloseSession)           \
  X(C_CloseAllSessions)       \
  X(C_GetSessionInfo)         \
  X(C_GetOperationState)      \
  X(C_SetOperationState)      \
  X(C_Login)                  \
  X(C_Logout)                 \
  X(C_SeedRandom)             \
  X(C_GenerateRandom)

// Object, attribute and search methods: object_methods.cc.
#define KV_OBJECT_METHODS(X) \
  X(C_CreateObject)          \
  X(C_CopyObject)            \
  X(C_DestroyObject)         \
  X(C_GetObjectSize)         \
  X(C_GetAttributeValue)     \
  X(C_SetAttributeValue)     \
  X(C_FindObjectsInit)       \
  X(C_FindObjects)           \
  X(C_FindObjectsFinal)

// Cryptographic operations and their callback forms: crypto_methods.cc.
#define KV_CRYPTO_METHODS(X)       \
  X(C_DigestInit)                  \
  X(C_Digest)                      \
  X(C_DigestCallback)              \
  X(C_DigestUpdate)                \
  X(C_DigestKey)                   \
  X(C_DigestFinal)                 \
  X(C_DigestFinalCallback)         \
  X(C_GenerateKey)                 \
  X(C_GenerateKeyCallback)         \
  X(C_GenerateKeyPair)             \
  X(C_GenerateKeyPairCallback)     \
  X(C_SignInit)                    \
  X(C_Sign)                        \
  X(C_SignCallback)                \
  X(C_SignUpdate)                  \
  X(C_SignFinal)                   \
  X(C_SignFinalCallback)           \
  X(C_VerifyInit)                  \
  X(C_Verify)                      \
  X(C_VerifyCallback)              \
  X(C_VerifyUpdate)                \
  X(C_VerifyFinal)                 \
  X(C_VerifyFinalCallback)         \
  X(C_EncryptInit)                 \
  X(C_Encrypt)                     \
  X(C_EncryptCallback)             \
  X(C_EncryptUpdate)               \
  X(C_EncryptFinal)                \
  X(C_EncryptFinalCallback)        \
  X(C_DecryptInit)                 \
  X(C_Decrypt)                     \
  X(C_DecryptCallback)             \
  X(C_DecryptUpdate)               \
  X(C_DecryptFinal)                \
  X(C_DecryptFinalCallback)        \
  X(C_DeriveKey)                   \
  X(C_DeriveKeyCallback)           \
  X(C_WrapKey)                     \
  X(C_WrapKeyCallback)             \
  X(C_UnwrapKey)                   \
  X(C_UnwrapKeyCallback)           \
  X(C_SignRecoverInit)             \
  X(C_SignRecover)                 \
  X(C_VerifyRecoverInit)           \
  X(C_VerifyRecover)               \
  X(C_DigestEncryptUpdate)         \
  X(C_DigestEncryptUpdateCallback) \
  X(C_DecryptDigestUpdate)         \
  X(C_DecryptDigestUpdateCallback) \
  X(C_SignEncryptUpdate)           \
  X(C_SignEncryptUpdateCallback)   \
  X(C_DecryptVerifyUpdate)         \
  X(C_DecryptVerifyUpdateCallback)

#endif  // KOLVARINE_PKCS11_ADDON_METHODS_H_
