// Methods whose definitions live in files still being written. Each stand-in
// is a weak definition, so a real one elsewhere in the module replaces it at
// link time; until then the method exists and throws "not implemented".
#include "pkcs11-addon/methods.h"

namespace kolvarine::pkcs11addon {

#define KV_PENDING(name)                                                                 \
  __attribute__((weak)) napi_value Pkcs11::name(napi_env env, napi_callback_info info) { \
    Call call(env, info);                                                                \
    if (call.Loaded() == nullptr) return nullptr;                                        \
    napi_throw_error(env, nullptr, "not implemented");                                   \
    return nullptr;                                                                      \
  }
KV_INFO_METHODS(KV_PENDING)
KV_SESSION_METHODS(KV_PENDING)
KV_OBJECT_METHODS(KV_PENDING)
KV_CRYPTO_METHODS(KV_PENDING)
#undef KV_PENDING

}  // namespace kolvarine::pkcs11addon
