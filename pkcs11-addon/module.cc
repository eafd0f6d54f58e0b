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
  // The methods go onto the prototype after the class is defined, not as
  // class descriptors: the runtime gives class methods a receiver check that
  // throws "Illegal invocation" for a foreign `this`, which must instead reach
  // the method and be refused as "not loaded". Keys, order and attributes are
  // the same; each function is made with its name, as a class method would be.
  napi_value constructor = nullptr;
  napi_define_class(env, "PKCS11", NAPI_AUTO_LENGTH, Pkcs11::Constructor, nullptr, 0, nullptr,
                    &constructor);
  napi_property_descriptor methods[std::size(kMethods)];
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    methods[i] = kMethods[i];
    napi_create_function(env, kMethods[i].utf8name, NAPI_AUTO_LENGTH, kMethods[i].method, nullptr,
                         &methods[i].value);
    methods[i].method = nullptr;
  }
  napi_value prototype = nullptr;
  napi_get_named_property(env, constructor, "prototype", &prototype);
  napi_define_properties(env, prototype, std::size(methods), methods);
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
