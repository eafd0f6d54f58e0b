/*
 * Declares the interface through which Service uses each cloud's key service without knowing which
 * one it holds.
 */
#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_PROVIDER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_PROVIDER_H_

// One provider client, made for one call and closed after it.

#include <cstdint>
#include <span>

#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms {

class provider {
 public:
  // Needed because Service destroys providers through a pointer to this base.
  virtual ~provider() = default;
  // Service calls this once the operation has run, whether or not it succeeded.
  virtual errutil::Status Close() = 0;
  virtual errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                                       std::span<const uint8_t> data) = 0;
  virtual errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx,
                                                 std::span<const uint8_t> data) = 0;
};

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_PROVIDER_H_
