#include "internal/services/auth/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace kolvarine::auth {
namespace {

// libcrypt's work area (some 32 KiB), one per thread, wiped after each use since
// it holds the secret's key schedule.
crypt_data& WorkArea() {
  thread_local std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
  return *data;
}

struct Wipe {
  ~Wipe() { OPENSSL_cleanse(&WorkArea(), sizeof(crypt_data)); }
};

// Copies `text` into `field` with a closing NUL, or fails when it has no room.
template <size_t N>
bool Put(char (&field)[N], std::string_view text) {
  if (text.size() >= N || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
  return true;
}

// Runs crypt_rn on `secret` and `setting`; the result lives in the work area.
const char* Crypt(std::string_view secret, std::string_view setting) {
  crypt_data& data = WorkArea();
  // bcrypt reads 72 bytes at most, so a longer secret may be cut to the room there is.
  secret = secret.substr(0, sizeof(data.input) - 1);
  if (!Put(data.input, secret) || !Put(data.setting, setting)) return nullptr;
  const char* out = crypt_rn(data.input, data.setting, &data, sizeof(data));
  if (out == nullptr || out[0] == '*') return nullptr;
  return out;
}

}  // namespace

bool BcryptMatches(std::string_view hash, std::string_view secret) {
  if (!(hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"))) {
    return false;
  }
  Wipe wipe;
  const char* out = Crypt(secret, hash);
  if (out == nullptr) return false;
  const size_t n = std::strlen(out);
  return n == hash.size() && CRYPTO_memcmp(out, hash.data(), n) == 0;
}

std::optional<std::string> BcryptHash(std::string_view secret, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof(setting)) == nullptr) {
    return std::nullopt;
  }
  Wipe wipe;
  const char* out = Crypt(secret, setting);
  if (out == nullptr) return std::nullopt;
  return std::string(out);
}

}  // namespace kolvarine::auth
