// Object and attribute methods of PKCS11: creating, copying and destroying
// objects, their size, reading and writing attributes, and object search.
// All are synchronous; they are the static members of Pkcs11 named after their
// PKCS#11 function (declared in pkcs11-addon/pkcs11.h) and defined in
// object_methods.cc.
#ifndef KOLVARINE_PKCS11_ADDON_OBJECT_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_OBJECT_METHODS_H_

#include <node_api.h>

#include "pkcs11-addon/convert.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// Gives each element of the template Array its `value` from the attributes the
// module filled in, in order: undefined for an unavailable length, a CK_DATE
// re-formatted as "YYYYMMDD" for the two date attributes, a copy of the bytes
// otherwise. Throws the TypeError of a date with a length other than 8 and
// returns false (earlier elements keep their new `value`).
bool SetTemplateValues(napi_env env, napi_value array, AttributesWrapper& attrs);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_OBJECT_METHODS_H_
