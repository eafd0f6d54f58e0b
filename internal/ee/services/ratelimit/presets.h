#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PRESETS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PRESETS_H_

// The built-in request limits per 60-second window. A route group picks one by
// its index (its preset).

#include <array>

namespace kolvarine::ratelimit {

using Preset = int;

// The presets the route groups use.
inline constexpr Preset kProjectCreation = 1;  // POST /api/v1/platform/projects/
inline constexpr Preset kSecretReads = 2;      // the four secret-read routes

class Limits {
 public:
  // The limit of `preset`; entry 0, the base limit, for a preset outside 0 to 8.
  static int Get(Preset preset);

  static constexpr int kBase = 600;

 private:
  static constexpr std::array<int, 9> kTable = {kBase, 200, 60, 60, 20, 30, 30, 30, 30};
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PRESETS_H_
