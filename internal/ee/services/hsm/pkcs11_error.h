#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS11_ERROR_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS11_ERROR_H_

// Errors of PKCS#11 calls, named by function and return value so that an
// operator can look them up: "C_Login: CKR_PIN_INCORRECT".

#include <string_view>

#include "internal/libs/errutil/err.h"
#include "pkcs11/pkcs11.h"

namespace kolvarine::hsm {

// The standard name of `rv` for the values a token is likely to answer with,
// else its number ("CKR_0x00000123", "CKR_VENDOR_DEFINED+0x00000007").
std::string RvName(CK_RV rv);

// "<function>: <RvName(rv)>".
errutil::Err CallError(std::string_view function, CK_RV rv);

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS11_ERROR_H_
