/*
 * Files each increment under its client key in one of several stripes, chosen by the key's hash,
 * so every call for a key meets at the same mutex. Readers get copies of the lists, not of the
 * increments.
 */
#include "internal/ee/services/ratelimit/sent_increments.h"

#include <algorithm>
#include <functional>

namespace kolvarine::ratelimit {

SentIncrements::Stripe& SentIncrements::StripeOf(const std::string& key) {
  return stripes_[std::hash<std::string>{}(key) % stripes_.size()];
}

void SentIncrements::Add(std::shared_ptr<SentIncrement> increment) {
  Stripe& s = StripeOf(increment->key);
  std::lock_guard lock(s.mu);
  // The pointer is emptied only inside push_back, after its key has served the map lookup.
  s.keys[increment->key].push_back(std::move(increment));
}

std::vector<std::shared_ptr<SentIncrement>> SentIncrements::Of(const std::string& key) {
  Stripe& s = StripeOf(key);
  std::lock_guard lock(s.mu);
  auto it = s.keys.find(key);
  if (it == s.keys.end()) return {};
  return it->second;
}

std::vector<std::shared_ptr<SentIncrement>> SentIncrements::All() {
  List all;
  for (Stripe& s : stripes_) {
    // Locks one stripe at a time, so the result is no snapshot: an Add to a stripe already passed
    // is missed.
    std::lock_guard lock(s.mu);
    for (const auto& [key, list] : s.keys) all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

void SentIncrements::Remove(const SentIncrement& increment) {
  Stripe& s = StripeOf(increment.key);
  std::lock_guard lock(s.mu);
  auto it = s.keys.find(increment.key);
  if (it == s.keys.end()) return;
  List& list = it->second;
  // Matches by address, since one key can hold several increments with equal fields. A second
  // Remove finds nothing and changes nothing.
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &increment; });
  if (found != list.end()) list.erase(found);
  // Erases through the iterator: dropping the pointer above may have destroyed `increment`, so its
  // key must not be read again.
  if (list.empty()) s.keys.erase(it);
}

}  // namespace kolvarine::ratelimit
