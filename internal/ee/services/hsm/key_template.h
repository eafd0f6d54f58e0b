#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_KEY_TEMPLATE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_KEY_TEMPLATE_H_

// The attribute template of the service's two token keys: persistent,
// sensitive, never extractable secret keys whose CKA_LABEL and CKA_ID are the
// label. The AES key may only encrypt and decrypt, the HMAC key (a generic
// secret) only sign and verify.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "pkcs11/pkcs11.h"

namespace kolvarine::hsm {

class KeyTemplate {
 public:
  // `label` must outlive the template.
  KeyTemplate(std::string_view label, bool aes);
  KeyTemplate(const KeyTemplate&) = delete;
  KeyTemplate& operator=(const KeyTemplate&) = delete;

  // One more attribute (CKA_VALUE_LEN to generate, CKA_VALUE to import); the
  // value must outlive the template.
  void Add(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG size);

  std::span<CK_ATTRIBUTE> attributes() { return {attributes_.data(), count_}; }

 private:
  CK_OBJECT_CLASS class_ = CKO_SECRET_KEY;
  CK_KEY_TYPE type_;
  CK_BBOOL yes_ = CK_TRUE;
  CK_BBOOL no_ = CK_FALSE;
  CK_BBOOL ciphers_;
  CK_BBOOL macs_;
  std::array<CK_ATTRIBUTE, 12> attributes_{};
  size_t count_ = 0;
};

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_KEY_TEMPLATE_H_
