/*
 * Bounds-checks a preset before indexing the limit table, so -1 and 9 both give 600.
 */
#include "internal/ee/services/ratelimit/presets.h"

#include <cstddef>

namespace kolvarine::ratelimit {

int Limits::Get(Preset preset) {
  if (preset < 0 || static_cast<size_t>(preset) >= kTable.size()) return kTable[0];
  return kTable[static_cast<size_t>(preset)];
}

}  // namespace kolvarine::ratelimit
