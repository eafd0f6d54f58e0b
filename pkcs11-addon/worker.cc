#include "pkcs11-addon/worker.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "pkcs11-addon/constants.h"

namespace kolvarine::pkcs11addon {

BaseWorker::BaseWorker(Call& call, napi_value callback, CK_SESSION_HANDLE session)
    : session_(session), env_(call.args.env), library_(call.library), lock_(library_->lock.get()) {
  napi_create_reference(env_, callback, 1, &callback_);
}

BaseWorker::~BaseWorker() {
  for (const auto& held : held_) {
    if (held->buffer != nullptr) napi_delete_reference(env_, held->buffer);
    if (!held->copy.empty()) explicit_bzero(held->copy.data(), held->copy.size());
  }
  if (callback_ != nullptr) napi_delete_reference(env_, callback_);
  if (work_ != nullptr) napi_delete_async_work(env_, work_);
}

BufferArg BaseWorker::Hold(const BufferArg& buffer, bool write_back) {
  auto held = std::make_unique<Held>();
  try {
    // One byte at least, so that an empty Buffer still has a non-null address.
    held->copy.assign(std::max<size_t>(buffer.length, 1), 0);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;  // the call is not made; the callback is told
    return BufferArg{buffer.value, nullptr, 0};
  }
  if (buffer.length > 0) std::memcpy(held->copy.data(), buffer.data, buffer.length);
  if (write_back && buffer.value != nullptr) {
    napi_create_reference(env_, buffer.value, 1, &held->buffer);
  } else {
    held->buffer = nullptr;
  }
  BufferArg copy{buffer.value, held->copy.data(), buffer.length};
  held_.push_back(std::move(held));
  return copy;
}

void BaseWorker::Complete(napi_env env) {
  for (const auto& held : held_) {
    if (held->buffer == nullptr || held->copy.empty()) continue;
    napi_value buffer = nullptr;
    void* data = nullptr;
    size_t size = 0;
    if (napi_get_reference_value(env, held->buffer, &buffer) == napi_ok && buffer != nullptr &&
        napi_get_buffer_info(env, buffer, &data, &size) == napi_ok && data != nullptr) {
      std::memcpy(data, held->copy.data(), std::min(size, held->copy.size()));
    }
  }
  napi_value callback = nullptr;
  napi_get_reference_value(env, callback_, &callback);
  napi_value global = nullptr;
  napi_get_global(env, &global);
  napi_value argv[2] = {Null(env), Null(env)};
  if (rv_ != CKR_OK) {
    char message[100];
    FormatRvError(rv_, message);
    napi_value text = nullptr;
    napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text);
    napi_create_error(env, nullptr, text, &argv[0]);
  } else {
    argv[1] = CreateResult(env);
  }
  if (callback != nullptr) napi_call_function(env, global, callback, 2, argv, nullptr);
  napi_delete_reference(env, callback_);
  callback_ = nullptr;
}

void BaseWorker::ExecuteHook(napi_env, void* data) {
  auto* worker = static_cast<BaseWorker*>(data);
  if (worker->out_of_memory_) {
    worker->rv_ = CKR_HOST_MEMORY;
  } else {
    std::unique_lock<std::mutex> turn = worker->lock_->Enter();
    worker->Execute();
  }
}

void BaseWorker::CompleteHook(napi_env env, napi_status, void* data) {
  // The module never cancels work, so the status is always napi_ok; the
  // callback runs in any case, and the worker goes after it.
  std::unique_ptr<BaseWorker> worker(static_cast<BaseWorker*>(data));
  worker->Complete(env);
}

void Queue(napi_env env, std::unique_ptr<BaseWorker> worker, const char* name) {
  napi_value resource_name = nullptr;
  napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
  BaseWorker* w = worker.get();
  if (napi_create_async_work(env, nullptr, resource_name, BaseWorker::ExecuteHook,
                             BaseWorker::CompleteHook, w, &w->work_) != napi_ok) {
    napi_throw_error(env, nullptr, "could not create asynchronous work");
    return;  // the worker goes with `worker`
  }
  if (napi_queue_async_work(env, w->work_) != napi_ok) {
    napi_throw_error(env, nullptr, "could not queue asynchronous work");
    return;
  }
  worker.release();  // owned by the runtime until CompleteHook
}

Worker::Worker(Call& call, napi_value callback, InOutFunction function, CK_SESSION_HANDLE session,
               const BufferArg& input, const BufferArg& output)
    : BaseWorker(call, callback, session),
      function_(function),
      input_(input),
      output_(output),
      output_length_(output.length) {
  input_ = Hold(input_);
  output_ = Hold(output_, true);
}

void Worker::Execute() {
  rv_ = function_(session_, input_.data, input_.length, output_.data, &output_length_);
}

napi_value Worker::CreateResult(napi_env env) { return NewWritten(env, output_length_, output_); }

Worker2::Worker2(Call& call, napi_value callback, OutFunction function, CK_SESSION_HANDLE session,
                 const BufferArg& output)
    : BaseWorker(call, callback, session),
      function_(function),
      output_(output),
      output_length_(output.length) {
  output_ = Hold(output_, true);
}

void Worker2::Execute() { rv_ = function_(session_, output_.data, &output_length_); }

napi_value Worker2::CreateResult(napi_env env) { return NewWritten(env, output_length_, output_); }

WorkerVerify::WorkerVerify(Call& call, napi_value callback, CK_C_Verify function,
                           CK_SESSION_HANDLE session, const BufferArg& data,
                           const BufferArg& signature)
    : BaseWorker(call, callback, session), function_(function), data_(data), signature_(signature) {
  data_ = Hold(data_);
  signature_ = Hold(signature_);
}

void WorkerVerify::Execute() {
  rv_ = function_(session_, data_.data, data_.length, signature_.data, signature_.length);
}

napi_value WorkerVerify::CreateResult(napi_env env) { return True(env); }

WorkerVerifyFinal::WorkerVerifyFinal(Call& call, napi_value callback, CK_C_VerifyFinal function,
                                     CK_SESSION_HANDLE session, const BufferArg& signature)
    : BaseWorker(call, callback, session), function_(function), signature_(signature) {
  signature_ = Hold(signature_);
}

void WorkerVerifyFinal::Execute() { rv_ = function_(session_, signature_.data, signature_.length); }

napi_value WorkerVerifyFinal::CreateResult(napi_env env) { return True(env); }

WorkerGenerateKey::WorkerGenerateKey(Call& call, napi_value callback, CK_C_GenerateKey function,
                                     CK_SESSION_HANDLE session,
                                     std::unique_ptr<MechanismWrapper> mechanism,
                                     std::unique_ptr<AttributesWrapper> attributes)
    : BaseWorker(call, callback, session),
      function_(function),
      mechanism_(std::move(mechanism)),
      attributes_(std::move(attributes)) {}

void WorkerGenerateKey::Execute() {
  rv_ = function_(session_, mechanism_->get(), attributes_->data(), attributes_->size(), &key_);
}

napi_value WorkerGenerateKey::CreateResult(napi_env env) {
  mechanism_->WriteBack();
  return NewHandle(env, key_);
}

WorkerGenerateKeyPair::WorkerGenerateKeyPair(Call& call, napi_value callback,
                                             CK_C_GenerateKeyPair function,
                                             CK_SESSION_HANDLE session,
                                             std::unique_ptr<MechanismWrapper> mechanism,
                                             std::unique_ptr<AttributesWrapper> public_template,
                                             std::unique_ptr<AttributesWrapper> private_template)
    : BaseWorker(call, callback, session),
      function_(function),
      mechanism_(std::move(mechanism)),
      public_template_(std::move(public_template)),
      private_template_(std::move(private_template)) {}

void WorkerGenerateKeyPair::Execute() {
  rv_ =
      function_(session_, mechanism_->get(), public_template_->data(), public_template_->size(),
                private_template_->data(), private_template_->size(), &public_key_, &private_key_);
}

napi_value WorkerGenerateKeyPair::CreateResult(napi_env env) {
  mechanism_->WriteBack();
  napi_value result = nullptr;
  napi_create_object(env, &result);
  napi_set_named_property(env, result, "publicKey", NewHandle(env, public_key_));
  napi_set_named_property(env, result, "privateKey", NewHandle(env, private_key_));
  return result;
}

WorkerDeriveKey::WorkerDeriveKey(Call& call, napi_value callback, CK_C_DeriveKey function,
                                 CK_SESSION_HANDLE session,
                                 std::unique_ptr<MechanismWrapper> mechanism,
                                 CK_OBJECT_HANDLE base_key,
                                 std::unique_ptr<AttributesWrapper> attributes)
    : BaseWorker(call, callback, session),
      function_(function),
      mechanism_(std::move(mechanism)),
      base_key_(base_key),
      attributes_(std::move(attributes)) {}

void WorkerDeriveKey::Execute() {
  rv_ = function_(session_, mechanism_->get(), base_key_, attributes_->data(), attributes_->size(),
                  &key_);
}

napi_value WorkerDeriveKey::CreateResult(napi_env env) {
  mechanism_->WriteBack();
  return NewHandle(env, key_);
}

WorkerWrapKey::WorkerWrapKey(Call& call, napi_value callback, CK_C_WrapKey function,
                             CK_SESSION_HANDLE session, std::unique_ptr<MechanismWrapper> mechanism,
                             CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key,
                             const BufferArg& output)
    : BaseWorker(call, callback, session),
      function_(function),
      mechanism_(std::move(mechanism)),
      wrapping_key_(wrapping_key),
      key_(key),
      output_(output),
      output_length_(output.length) {
  output_ = Hold(output_, true);
}

void WorkerWrapKey::Execute() {
  rv_ = function_(session_, mechanism_->get(), wrapping_key_, key_, output_.data, &output_length_);
}

napi_value WorkerWrapKey::CreateResult(napi_env env) {
  mechanism_->WriteBack();
  return NewWritten(env, output_length_, output_);
}

WorkerUnwrapKey::WorkerUnwrapKey(Call& call, napi_value callback, CK_C_UnwrapKey function,
                                 CK_SESSION_HANDLE session,
                                 std::unique_ptr<MechanismWrapper> mechanism,
                                 CK_OBJECT_HANDLE unwrapping_key, const BufferArg& wrapped,
                                 std::unique_ptr<AttributesWrapper> attributes)
    : BaseWorker(call, callback, session),
      function_(function),
      mechanism_(std::move(mechanism)),
      unwrapping_key_(unwrapping_key),
      wrapped_(wrapped),
      attributes_(std::move(attributes)) {
  wrapped_ = Hold(wrapped_);
}

void WorkerUnwrapKey::Execute() {
  rv_ = function_(session_, mechanism_->get(), unwrapping_key_, wrapped_.data, wrapped_.length,
                  attributes_->data(), attributes_->size(), &key_);
}

napi_value WorkerUnwrapKey::CreateResult(napi_env env) {
  mechanism_->WriteBack();
  return NewHandle(env, key_);
}

}  // namespace kolvarine::pkcs11addon
