/*
 * Keeps pending callbacks sorted by time while one timer waits for the earliest. At inserts an
 * entry and posts Arm to the I/O context when the wait must be shortened; the timer then leads to
 * Fire, which takes out what is due, re-arms and runs it. armed_ links the two sides and is read
 * and written under mu_.
 */
#include "internal/server/deadline_list.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

namespace kolvarine::server {

namespace {

// Ids break ties, so entries with equal times stay in the order they were added and the binary
// search in Cancel can find one exact entry.
bool Before(Timers::Clock::time_point a_at, uint64_t a_id, Timers::Clock::time_point b_at,
            uint64_t b_id) {
  return a_at < b_at || (a_at == b_at && a_id < b_id);
}

}  // namespace

DeadlineList::DeadlineList(boost::asio::io_context& ioc) : ioc_(ioc), timer_(ioc) {}

Timers::Handle DeadlineList::At(Clock::time_point at, std::function<void()> callback) {
  Handle handle{at, 0};
  bool earlier;
  {
    std::lock_guard lock(mu_);
    handle.id = next_id_++;
    // Entries come nearly in order: look from the back.
    auto it = entries_.end();
    while (it != entries_.begin() && Before(at, handle.id, std::prev(it)->at, std::prev(it)->id)) {
      --it;
    }
    entries_.insert(it, Entry{at, handle.id, std::move(callback)});
    earlier = at < armed_;
    // Updated before the posted Arm runs, so a later entry added meanwhile does not post again.
    if (earlier) armed_ = at;
  }
  if (earlier) boost::asio::post(ioc_, [this] { Arm(); });
  return handle;
}

void DeadlineList::Cancel(const Handle& handle) {
  std::function<void()> dropped;  // destroyed outside the lock
  std::lock_guard lock(mu_);
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), handle,
      [](const Entry& e, const Handle& h) { return Before(e.at, e.id, h.at, h.id); });
  // An entry Fire has already taken is not found here, and its callback is not stopped.
  if (it == entries_.end() || it->id != handle.id) return;
  dropped = std::move(it->callback);
  entries_.erase(it);
  // The timer stays set: waking once for nothing is cheaper than setting it again.
}

void DeadlineList::Arm() {
  Clock::time_point at;
  {
    std::lock_guard lock(mu_);
    at = armed_;
  }
  if (at == Clock::time_point::max()) return;
  // A new expiry cancels the pending wait, whose handler then gets an error and skips Fire.
  timer_.expires_at(at);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Fire();
  });
}

void DeadlineList::Fire() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    while (!entries_.empty() && entries_.front().at <= now) {
      due.push_back(std::move(entries_.front().callback));
      entries_.pop_front();
    }
    // Left at the old time, armed_ would make At treat new later entries as covered, and no timer
    // would be set for them.
    armed_ = entries_.empty() ? Clock::time_point::max() : entries_.front().at;
  }
  Arm();
  // Run without the lock, so a callback may itself call At or Cancel.
  for (auto& callback : due) {
    try {
      callback();
    } catch (...) {
      // One failing callback must not keep the others from running.
    }
  }
}

}  // namespace kolvarine::server
