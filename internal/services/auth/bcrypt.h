#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_BCRYPT_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_BCRYPT_H_

// bcrypt through the system's libcrypt: the stored hashes of service-token
// secrets. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kolvarine::auth {

// Whether `secret` hashes to `hash`, a bcrypt hash of the "$2a$", "$2b$" or "$2y$"
// kind; any other hash matches nothing. The hashes are compared in constant time.
// bcrypt reads at most the first 72 bytes of the secret; a secret holding a NUL
// byte matches nothing.
bool BcryptMatches(std::string_view hash, std::string_view secret);

// A new "$2b$" hash of `secret` with a random salt and 2^cost rounds (4 to 31), or
// nullopt when libcrypt refuses. For tools and tests: the platform makes the
// hashes.
std::optional<std::string> BcryptHash(std::string_view secret, int cost);

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_BCRYPT_H_
