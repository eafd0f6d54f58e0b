/*
 * Fills a PKCS#11 attribute array whose entries point at the object's own members and at the
 * caller's label, so nothing is copied and the object has to stay where it was built.
 */
#include "internal/ee/services/hsm/key_template.h"

namespace kolvarine::hsm {

KeyTemplate::KeyTemplate(std::string_view label, bool aes)
    : type_(aes ? CKK_AES : CKK_GENERIC_SECRET),
      ciphers_(aes ? CK_TRUE : CK_FALSE),
      macs_(aes ? CK_FALSE : CK_TRUE) {
  char* text = const_cast<char*>(label.data());
  Add(CKA_CLASS, &class_, sizeof(class_));
  Add(CKA_KEY_TYPE, &type_, sizeof(type_));
  Add(CKA_LABEL, text, label.size());
  Add(CKA_ID, text, label.size());
  Add(CKA_TOKEN, &yes_, sizeof(yes_));
  Add(CKA_SENSITIVE, &yes_, sizeof(yes_));
  Add(CKA_EXTRACTABLE, &no_, sizeof(no_));
  Add(CKA_ENCRYPT, &ciphers_, sizeof(ciphers_));
  Add(CKA_DECRYPT, &ciphers_, sizeof(ciphers_));
  Add(CKA_SIGN, &macs_, sizeof(macs_));
  Add(CKA_VERIFY, &macs_, sizeof(macs_));
}

void KeyTemplate::Add(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG size) {
  // The constructor takes 11 of the 12 places, leaving one; at() throws std::out_of_range on a
  // 13th attribute.
  attributes_.at(count_++) = CK_ATTRIBUTE{type, value, size};
}

}  // namespace kolvarine::hsm
