// Cryptographic operation methods of PKCS11: digest, sign, verify, encrypt,
// decrypt, recovery signatures, dual-function updates, and key generation,
// derivation, wrapping and unwrapping, with the callback forms of 19 of them.
// They are the static members of Pkcs11 named after their PKCS#11 function
// (declared in pkcs11-addon/pkcs11.h) and defined in crypto_methods.cc.
//
// Output Buffers are the caller's: the method passes the Buffer's length as
// the capacity and answers the bytes the module wrote. There is no length
// query: an empty Buffer is passed as a capacity of 0 (never as a null
// pointer, which a module would take for a length query and answer with
// success), so a module that has bytes to give answers CKR_BUFFER_TOO_SMALL.
// Empty input Buffers likewise go as a valid pointer with a length of 0: a
// module may refuse a null pointer even for no bytes (the digest of an empty
// message is a digest like any other).
#ifndef KOLVARINE_PKCS11_ADDON_CRYPTO_METHODS_H_
#define KOLVARINE_PKCS11_ADDON_CRYPTO_METHODS_H_

#include "pkcs11-addon/convert.h"

namespace kolvarine::pkcs11addon {

// A Buffer argument (input or output) whose data pointer is never null.
bool get_args_bytes(const Args& args, size_t index, BufferArg& out);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_CRYPTO_METHODS_H_
