/*
 * Tracks outstanding increments per key with tickets drawn from a counter that all keys of a
 * stripe share. Add issues a ticket, Done records it and erases the key once nothing is left on
 * the way. Wait sleeps until the newest ticket it saw on entry is recorded or the key is gone.
 */
#include "internal/ee/services/ratelimit/pending.h"

#include <functional>

namespace kolvarine::ratelimit {

PendingIncrements::Stripe& PendingIncrements::StripeOf(const std::string& key) {
  return stripes_[std::hash<std::string>{}(key) % stripes_.size()];
}

uint64_t PendingIncrements::Add(const std::string& key) {
  Stripe& s = StripeOf(key);
  std::lock_guard lock(s.mu);
  uint64_t ticket = ++s.tickets;
  // A key without increments on the way has had every earlier ticket done.
  auto [it, added] = s.keys.try_emplace(key, Key{.last_done = ticket - 1});
  it->second.last_added = ticket;
  ++it->second.on_the_way;
  return ticket;
}

void PendingIncrements::Done(const std::string& key, uint64_t ticket) {
  Stripe& s = StripeOf(key);
  bool wake = false;
  {
    std::lock_guard lock(s.mu);
    auto it = s.keys.find(key);
    if (it == s.keys.end()) return;
    it->second.last_done = ticket;
    if (--it->second.on_the_way == 0) s.keys.erase(it);
    wake = s.waiters > 0;
  }
  if (wake) s.done.notify_all();
}

bool PendingIncrements::Wait(const std::string& key,
                             std::chrono::steady_clock::time_point deadline) {
  Stripe& s = StripeOf(key);
  std::unique_lock lock(s.mu);
  auto it = s.keys.find(key);
  if (it == s.keys.end()) return true;
  const uint64_t target = it->second.last_added;
  ++s.waiters;
  bool done = s.done.wait_until(lock, deadline, [&] {
    // The key may be erased and added again during the sleep: with target 5 and a new ticket 9,
    // last_done starts at 8, so the wait still ends.
    auto k = s.keys.find(key);
    return k == s.keys.end() || k->second.last_done >= target;
  });
  --s.waiters;
  return done;
}

}  // namespace kolvarine::ratelimit
