// Asynchronous work: one PKCS#11 call run on the runtime's worker pool, its
// result handed to a JavaScript callback on the JavaScript thread, error first:
// (null, result) or (Error "CKR_NAME:code", null), with the global object as
// receiver and exactly two arguments.
//
// A worker owns everything its call touches until it completes: a share of the
// library (so that close, a later load or the finalizer cannot unload it), the
// converted mechanism and templates, and its own copy of every caller Buffer
// that the call reads or writes: JavaScript may detach or transfer a Buffer
// while the call runs, which frees or moves its bytes, so the module never
// sees a caller's memory. Written bytes go back before the callback runs.
#ifndef KOLVARINE_PKCS11_ADDON_WORKER_H_
#define KOLVARINE_PKCS11_ADDON_WORKER_H_

#include <node_api.h>

#include <memory>
#include <vector>

#include "pkcs11-addon/convert.h"
#include "pkcs11-addon/mechanism.h"
#include "pkcs11-addon/pkcs11.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

class BaseWorker {
 public:
  // `call` has passed its loaded check; `callback` is a function.
  BaseWorker(Call& call, napi_value callback, CK_SESSION_HANDLE session);
  BaseWorker(const BaseWorker&) = delete;
  BaseWorker& operator=(const BaseWorker&) = delete;
  virtual ~BaseWorker();

  // On a pool thread, inside the library's lock (library_lock.h): makes the
  // PKCS#11 call and stores its return value. Touches no JavaScript value.
  virtual void Execute() = 0;
  // On the JavaScript thread, only after CKR_OK: the callback's result.
  virtual napi_value CreateResult(napi_env env) = 0;
  // Calls the callback once; never overridden.
  void Complete(napi_env env);

  CK_RV rv() const { return rv_; }

 protected:
  // A copy of the Buffer's bytes owned by the worker, for the module to read
  // (and, with `write_back`, to write: they are copied back into the Buffer,
  // as far as it still reaches, before the callback).
  BufferArg Hold(const BufferArg& buffer, bool write_back = false);

  CK_SESSION_HANDLE session_;
  CK_RV rv_ = CKR_OK;

 private:
  friend void Queue(napi_env env, std::unique_ptr<BaseWorker> worker, const char* name);
  static void ExecuteHook(napi_env env, void* data);
  static void CompleteHook(napi_env env, napi_status status, void* data);

  napi_env env_;
  napi_async_work work_ = nullptr;
  napi_ref callback_ = nullptr;
  std::shared_ptr<Library> library_;
  // The library's lock, read on the pool thread from here rather than through
  // `library_`, whose shared count the JavaScript thread keeps writing.
  LibraryLock* lock_;
  struct Held {
    napi_ref buffer;  // null unless written back
    std::vector<CK_BYTE> copy;
  };
  std::vector<std::unique_ptr<Held>> held_;
  bool out_of_memory_ = false;  // a copy could not be made
};

// Queues the worker under the resource name `name` (its class name); the
// runtime owns it until it completes, and deletes it then. Returns nothing to
// JavaScript: the method that calls this returns undefined.
void Queue(napi_env env, std::unique_ptr<BaseWorker> worker, const char* name);

// The functions of shape (session, input, input length, output, output length):
// C_Digest, C_Sign, C_Encrypt, C_Decrypt and the four dual-function updates.
using InOutFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                CK_ULONG_PTR);
// (session, output, output length): the four Final functions that produce bytes.
using OutFunction = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);

// C_Digest, C_Sign, C_Encrypt, C_Decrypt: the bytes written, as a Number.
class Worker : public BaseWorker {
 public:
  Worker(Call& call, napi_value callback, InOutFunction function, CK_SESSION_HANDLE session,
         const BufferArg& input, const BufferArg& output);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  InOutFunction function_;
  BufferArg input_, output_;
  CK_ULONG output_length_;
};

// C_DigestFinal, C_SignFinal, C_EncryptFinal, C_DecryptFinal.
class Worker2 : public BaseWorker {
 public:
  Worker2(Call& call, napi_value callback, OutFunction function, CK_SESSION_HANDLE session,
          const BufferArg& output);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  OutFunction function_;
  BufferArg output_;
  CK_ULONG output_length_;
};

// C_Verify: true (a signature that does not verify is an error).
class WorkerVerify : public BaseWorker {
 public:
  WorkerVerify(Call& call, napi_value callback, CK_C_Verify function, CK_SESSION_HANDLE session,
               const BufferArg& data, const BufferArg& signature);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_Verify function_;
  BufferArg data_, signature_;
};

// C_VerifyFinal: true.
class WorkerVerifyFinal : public BaseWorker {
 public:
  WorkerVerifyFinal(Call& call, napi_value callback, CK_C_VerifyFinal function,
                    CK_SESSION_HANDLE session, const BufferArg& signature);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_VerifyFinal function_;
  BufferArg signature_;
};

// C_GenerateKey: the new key handle as an 8-byte Buffer.
class WorkerGenerateKey : public BaseWorker {
 public:
  WorkerGenerateKey(Call& call, napi_value callback, CK_C_GenerateKey function,
                    CK_SESSION_HANDLE session, std::unique_ptr<MechanismWrapper> mechanism,
                    std::unique_ptr<AttributesWrapper> attributes);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_GenerateKey function_;
  std::unique_ptr<MechanismWrapper> mechanism_;
  std::unique_ptr<AttributesWrapper> attributes_;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

// C_GenerateKeyPair: {publicKey, privateKey}, in that key order.
class WorkerGenerateKeyPair : public BaseWorker {
 public:
  WorkerGenerateKeyPair(Call& call, napi_value callback, CK_C_GenerateKeyPair function,
                        CK_SESSION_HANDLE session, std::unique_ptr<MechanismWrapper> mechanism,
                        std::unique_ptr<AttributesWrapper> public_template,
                        std::unique_ptr<AttributesWrapper> private_template);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_GenerateKeyPair function_;
  std::unique_ptr<MechanismWrapper> mechanism_;
  std::unique_ptr<AttributesWrapper> public_template_, private_template_;
  CK_OBJECT_HANDLE public_key_ = CK_INVALID_HANDLE, private_key_ = CK_INVALID_HANDLE;
};

// C_DeriveKey: the new key handle.
class WorkerDeriveKey : public BaseWorker {
 public:
  WorkerDeriveKey(Call& call, napi_value callback, CK_C_DeriveKey function,
                  CK_SESSION_HANDLE session, std::unique_ptr<MechanismWrapper> mechanism,
                  CK_OBJECT_HANDLE base_key, std::unique_ptr<AttributesWrapper> attributes);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_DeriveKey function_;
  std::unique_ptr<MechanismWrapper> mechanism_;
  CK_OBJECT_HANDLE base_key_;
  std::unique_ptr<AttributesWrapper> attributes_;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

// C_WrapKey: the bytes written.
class WorkerWrapKey : public BaseWorker {
 public:
  WorkerWrapKey(Call& call, napi_value callback, CK_C_WrapKey function, CK_SESSION_HANDLE session,
                std::unique_ptr<MechanismWrapper> mechanism, CK_OBJECT_HANDLE wrapping_key,
                CK_OBJECT_HANDLE key, const BufferArg& output);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_WrapKey function_;
  std::unique_ptr<MechanismWrapper> mechanism_;
  CK_OBJECT_HANDLE wrapping_key_, key_;
  BufferArg output_;
  CK_ULONG output_length_;
};

// C_UnwrapKey: the new key handle.
class WorkerUnwrapKey : public BaseWorker {
 public:
  WorkerUnwrapKey(Call& call, napi_value callback, CK_C_UnwrapKey function,
                  CK_SESSION_HANDLE session, std::unique_ptr<MechanismWrapper> mechanism,
                  CK_OBJECT_HANDLE unwrapping_key, const BufferArg& wrapped,
                  std::unique_ptr<AttributesWrapper> attributes);
  void Execute() override;
  napi_value CreateResult(napi_env env) override;

 private:
  CK_C_UnwrapKey function_;
  std::unique_ptr<MechanismWrapper> mechanism_;
  CK_OBJECT_HANDLE unwrapping_key_;
  BufferArg wrapped_;
  std::unique_ptr<AttributesWrapper> attributes_;
  CK_OBJECT_HANDLE key_ = CK_INVALID_HANDLE;
};

// The four dual-function updates: the bytes written.
class WorkerDualOperation : public Worker {
 public:
  using Worker::Worker;
};

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_WORKER_H_
