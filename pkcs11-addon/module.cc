// The runtime's registration entry: defines the class PKCS11 with its 86
// prototype methods, places it on the module object and adds the constants.
#include <node_api.h>

#include "pkcs11-addon/constants.h"
#include "pkcs11-addon/pkcs11.h"

namespace kolvarine::pkcs11addon {
namespace {

// load and close are read-only and hidden; the PKCS#11 methods can be
// reassigned and are listed by enumeration. None is configurable.
constexpr napi_property_attributes kMethod =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable);

constexpr napi_property_descriptor Method(const char* name, napi_callback method,
                                          napi_property_attributes attributes) {
  return napi_property_descriptor{name,    nullptr, method,     nullptr,
                                  nullptr, nullptr, attributes, nullptr};
}

constexpr napi_property_descriptor kMethods[] = {Method("load", Pkcs11::Load, napi_default),
                                                 Method("close", Pkcs11::Close, napi_default),
#define KV_DESCRIBE(name) Method(#name, Pkcs11::name, kMethod),
                                                 KV_PKCS11_METHODS(KV_DESCRIBE)
#undef KV_DESCRIBE
};
static_assert(std::size(kMethods) == 86);

napi_value Init(napi_env env, napi_value exports) {
  napi_value constructor = nullptr;
  napi_define_class(env, "PKCS11", NAPI_AUTO_LENGTH, Pkcs11::Constructor, nullptr,
                    std::size(kMethods), kMethods, &constructor);
  Pkcs11::SetConstructor(env, constructor);
  napi_set_named_property(env, exports, "PKCS11", constructor);
  set_all_const(env, exports);
  return exports;
}

}  // namespace
}  // namespace kolvarine::pkcs11addon

extern "C" {

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return kolvarine::pkcs11addon::Init(env, exports);
}

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

}  // extern "C"
