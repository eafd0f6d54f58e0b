// The native side of the JavaScript class PKCS11: one object binds at most one
// PKCS#11 library, loaded by path, and each method calls one function of its
// function list.
#ifndef KOLVARINE_PKCS11_ADDON_PKCS11_H_
#define KOLVARINE_PKCS11_ADDON_PKCS11_H_

#include <node_api.h>

#include <memory>
#include <mutex>
#include <utility>

#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/library_lock.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// The 84 PKCS#11 methods in registration order (load and close come first).
#define KV_PKCS11_METHODS(X)       \
  X(C_Initialize)                  \
  X(C_Finalize)                    \
  X(C_GetInfo)                     \
  X(C_GetSlotList)                 \
  X(C_GetSlotInfo)                 \
  X(C_GetTokenInfo)                \
  X(C_GetMechanismList)            \
  X(C_GetMechanismInfo)            \
  X(C_InitToken)                   \
  X(C_InitPIN)                     \
  X(C_SetPIN)                      \
  X(C_OpenSession)                 \
  X(C_CloseSession)                \
  X(C_CloseAllSessions)            \
  X(C_GetSessionInfo)              \
  X(C_GetOperationState)           \
  X(C_SetOperationState)           \
  X(C_Login)                       \
  X(C_Logout)                      \
  X(C_SeedRandom)                  \
  X(C_GenerateRandom)              \
  X(C_CreateObject)                \
  X(C_CopyObject)                  \
  X(C_DestroyObject)               \
  X(C_GetObjectSize)               \
  X(C_GetAttributeValue)           \
  X(C_SetAttributeValue)           \
  X(C_FindObjectsInit)             \
  X(C_FindObjects)                 \
  X(C_FindObjectsFinal)            \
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
  X(C_WaitForSlotEvent)            \
  X(C_DigestEncryptUpdate)         \
  X(C_DigestEncryptUpdateCallback) \
  X(C_DecryptDigestUpdate)         \
  X(C_DecryptDigestUpdateCallback) \
  X(C_SignEncryptUpdate)           \
  X(C_SignEncryptUpdateCallback)   \
  X(C_DecryptVerifyUpdate)         \
  X(C_DecryptVerifyUpdateCallback)

// An opened library. Shared by the object and by every asynchronous call made
// from it, so that the library is unloaded only once the last of them is done.
struct Library {
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  void* handle = nullptr;
  CK_FUNCTION_LIST_PTR functions = nullptr;
  std::shared_ptr<LibraryLock> lock;  // set with `handle`; every call holds Enter()
  bool unload = true;                 // false once a later load replaced it: it stays open
};

// The per-object record wrapped onto each PKCS11 object.
struct Record {
  std::shared_ptr<Library> library;  // null while nothing is loaded
};

// A method call in progress: its arguments and, once checked, the library.
struct Call {
  Call(napi_env env, napi_callback_info info);
  // The loaded library, or null after throwing "PKCS11 module not loaded yet".
  CK_FUNCTION_LIST_PTR Loaded();

  // Calls `function`, taken from the list Loaded() answered, with `args`,
  // inside the library's lock. Convert the arguments before and build the
  // result after: JavaScript never runs while the lock is held.
  template <typename... Params, typename... Values>
  CK_RV Run(CK_RV (*function)(Params...), Values&&... args) {
    std::unique_lock<std::mutex> turn = library->lock->Enter();
    return function(std::forward<Values>(args)...);
  }

  Args args;
  Record* record = nullptr;
  // Held from Loaded() until the call returns: a getter run while converting
  // the arguments may close or replace the object's library.
  std::shared_ptr<Library> library;
};

class Pkcs11 {
 public:
  // The class constructor, kept per runtime instance (worker threads each have
  // their own), for calls of PKCS11 without new.
  static void SetConstructor(napi_env env, napi_value constructor);

  static napi_value Constructor(napi_env env, napi_callback_info info);
  static void Destructor(napi_env env, void* record, void* hint);
  static napi_value Load(napi_env env, napi_callback_info info);
  static napi_value Close(napi_env env, napi_callback_info info);
#define KV_DECLARE(name) static napi_value name(napi_env env, napi_callback_info info);
  KV_PKCS11_METHODS(KV_DECLARE)
#undef KV_DECLARE
};

// Raises the Error for a failing return value ("CKR_NAME:code").
void throw_rv_error(napi_env env, CK_RV rv);
// True for CKR_OK; otherwise raises that Error and answers false.
bool Check(napi_env env, CK_RV rv);
// The message of that Error, cut to 99 bytes.
void FormatRvError(CK_RV rv, char (&message)[100]);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_PKCS11_H_
