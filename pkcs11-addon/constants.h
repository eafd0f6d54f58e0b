// The PKCS#11 constants placed on the module object, and return-value names.
#ifndef KOLVARINE_PKCS11_ADDON_CONSTANTS_H_
#define KOLVARINE_PKCS11_ADDON_CONSTANTS_H_

#include <node_api.h>

#include <cstdint>

#include "pkcs11/pkcs11.h"

namespace kolvarine::pkcs11addon {

// Mechanism-parameter kinds: the `type` of an Object mechanism parameter.
enum ParamKind : uint32_t {
  CK_PARAMS_BUFFER = 0,
  CK_PARAMS_AES_CBC = 1,
  CK_PARAMS_AES_CCM = 2,
  CK_PARAMS_AES_GCM = 3,
  CK_PARAMS_RSA_OAEP = 4,
  CK_PARAMS_RSA_PSS = 5,
  CK_PARAMS_EC_DH = 6,
  CK_PARAMS_AES_GCM_v240 = 7,
  CK_PARAMS_ECDH2_DERIVE = 8,
  CK_PARAMS_ECMQV_DERIVE = 9,
  CK_PARAMS_X9_42_DH1_DERIVE = 10,
  CK_PARAMS_X9_42_DH2_DERIVE = 11,
  CK_PARAMS_X9_42_MQV_DERIVE = 12,
  CK_PARAMS_KEA_DERIVE = 13,
  CK_PARAMS_RC2 = 14,
  CK_PARAMS_RC2_CBC = 15,
  CK_PARAMS_RC2_MAC_GENERAL = 16,
  CK_PARAMS_RC5 = 17,
  CK_PARAMS_RC5_CBC = 18,
  CK_PARAMS_RC5_MAC_GENERAL = 19,
  CK_PARAMS_DES_CBC_ENCRYPT_DATA = 20,
  CK_PARAMS_SKIPJACK_PRIVATE_WRAP = 21,
  CK_PARAMS_SKIPJACK_RELAYX = 22,
  CK_PARAMS_PBE = 23,
  CK_PARAMS_KEY_WRAP_SET_OAEP = 24,
  CK_PARAMS_GCM = 25,
  CK_PARAMS_CCM = 26,
  CK_PARAM_GOSTR3410_DERIVE = 27,
  CK_PARAM_GOSTR3410_KEY_WRAP = 28,
};

void set_const(napi_env env, napi_value target, const char* name, uint32_t value);
void set_ckr(napi_env env, napi_value target);
void set_ckp(napi_env env, napi_value target);
void set_ckf(napi_env env, napi_value target);
void set_cka(napi_env env, napi_value target);
void set_cko(napi_env env, napi_value target);
void set_ckm(napi_env env, napi_value target);
void set_ckg(napi_env env, napi_value target);
void set_ckk(napi_env env, napi_value target);
void set_ckd(napi_env env, napi_value target);
void set_ckc(napi_env env, napi_value target);
void set_cku(napi_env env, napi_value target);
void set_all_const(napi_env env, napi_value target);

// The standard name of a return value ("CKR_PIN_INCORRECT" for 0xA0);
// "CKR_VENDOR_DEFINED" in the vendor range and "CKR_UNKNOWN" otherwise.
const char* get_error_name(CK_RV rv);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_CONSTANTS_H_
