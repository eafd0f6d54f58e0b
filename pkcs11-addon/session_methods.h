// Session, login, operation-state and random methods of PKCS11. All are
// synchronous; they are the static members of Pkcs11 named after their
// PKCS#11 function (declared in pkcs11-addon/pkcs11.h) and defined in
// session_methods.cc. PINs are copied into memory that is wiped once the call
// returns.
#ifndef KOLVARINE_PKCS11_ADDON_SESSION_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_SESSION_METHODS_H_

#include <node_api.h>

#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// {slotID (8-byte Buffer), state, flags, deviceError}.
napi_value NewSessionInfo(napi_env env, const CK_SESSION_INFO& info);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_SESSION_METHODS_H_
