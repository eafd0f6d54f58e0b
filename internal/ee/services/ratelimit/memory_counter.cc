/*
 * Keeps two maps of counts, one per window, behind one mutex. IncrementBy and Get both let Advance
 * shift the maps first and then look windows up through CountsOf, so a read moves the history on
 * just as an increment does. Neither helper locks; both rely on the caller holding mu_.
 */
#include "internal/ee/services/ratelimit/memory_counter.h"

#include <utility>

namespace kolvarine::ratelimit {

void MemoryCounter::Advance(int64_t window_start) {
  if (window_start <= latest_window_) return;
  // With window_ 60 and latest_window_ 120, a start of 180 keeps the old counts as previous_,
  // while 240 leaves a gap and empties both maps.
  if (latest_window_ != INT64_MIN && window_start - window_ == latest_window_) {
    previous_ = std::move(latest_);
  } else {
    previous_.clear();
  }
  // A moved-from map has unspecified contents, so it must be cleared before reuse.
  latest_.clear();
  latest_window_ = window_start;
}

MemoryCounter::Counts* MemoryCounter::CountsOf(int64_t window_start) {
  if (window_start == latest_window_) return &latest_;
  // Subtracting from INT64_MIN would overflow, hence the test before it.
  if (latest_window_ != INT64_MIN && window_start == latest_window_ - window_) return &previous_;
  return nullptr;
}

void MemoryCounter::IncrementBy(const std::string& key, int64_t window_start, int64_t amount) {
  std::lock_guard lock(mu_);
  Advance(window_start);
  // A request that read the clock just before another moved the window on still
  // counts in its own window, while that is held.
  if (Counts* counts = CountsOf(window_start)) (*counts)[key] += amount;
}

LimitCounter::Counts MemoryCounter::Get(const std::string& key, int64_t current_window,
                                        int64_t previous_window) {
  std::lock_guard lock(mu_);
  Advance(current_window);
  auto count = [&](int64_t window_start) -> int64_t {
    Counts* counts = CountsOf(window_start);
    if (counts == nullptr) return 0;
    auto it = counts->find(key);
    return it == counts->end() ? 0 : it->second;
  };
  return {count(current_window), count(previous_window)};
}

size_t MemoryCounter::Size() const {
  std::lock_guard lock(mu_);
  return latest_.size() + previous_.size();
}

}  // namespace kolvarine::ratelimit
