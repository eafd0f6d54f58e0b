// Information, slot and token methods of PKCS11: library, slot, token and
// mechanism information, the slot and mechanism lists, token and PIN
// initialisation, PIN change and slot events. All are synchronous; they are
// the static members of Pkcs11 named after their PKCS#11 function (declared in
// pkcs11-addon/pkcs11.h) and defined in info_methods.cc.
//
// Counters, flags and sizes are answered as unsigned 32-bit Numbers (so
// CK_UNAVAILABLE_INFORMATION reads as 4294967295), the token's memory sizes as
// BigInts, and fixed-width text fields whole, blank padding included.
#ifndef KOLVARINE_PKCS11_ADDON_INFO_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_INFO_METHODS_H_

#include <node_api.h>

#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// The label field C_InitToken hands over: the text's bytes, cut at 32 and
// padded with blanks, without a closing NUL.
void PadLabel(const char* text, size_t length, CK_UTF8CHAR (&label)[32]);

// The result Objects, their keys in the order JavaScript sees them.
napi_value NewInfo(napi_env env, const CK_INFO& info);
napi_value NewSlotInfo(napi_env env, const CK_SLOT_INFO& info);
napi_value NewTokenInfo(napi_env env, const CK_TOKEN_INFO& info);
napi_value NewMechanismInfo(napi_env env, const CK_MECHANISM_INFO& info);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_INFO_METHODS_H_
