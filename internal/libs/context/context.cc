/*
 * Carries cancellation and deadlines from a context to those derived from it. Each derived context
 * has its own state, and the parent's state points weakly to it, so a cancel runs down the tree
 * and never up. Deadlines are instead copied down at creation, and their passing is noticed only
 * when someone asks or waits. A root context has no state at all, which the methods read as never
 * done.
 */
#include "internal/libs/context/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kolvarine::context {
namespace internal {

// Shared by a context and the contexts derived from it. A child registers with its
// parent so that cancelling the parent reaches it; the deadline is checked lazily.
struct CancelState {
  // Guards the reason, the deadline and the children once the state is shared.
  std::mutex mu;
  std::condition_variable cv;
  DoneReason reason = DoneReason::kNotDone;
  std::optional<Clock::time_point> deadline;
  // Weak, so a parent does not keep abandoned children alive.
  std::vector<std::weak_ptr<CancelState>> children;

  void Cancel(DoneReason why) {
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu);
      // The first reason stays; later calls change nothing.
      if (reason != DoneReason::kNotDone) return;
      reason = why;
      // Taken out under the lock and cancelled after its release, so no lock is held while the
      // children take theirs.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto c = w.lock()) c->Cancel(why);
    }
  }

  DoneReason Current() {
    std::lock_guard lock(mu);
    // The children need no notice here: their own deadlines are never later than this one.
    if (reason == DoneReason::kNotDone && deadline && Clock::now() >= *deadline) {
      reason = DoneReason::kDeadlineExceeded;
    }
    return reason;
  }
};

}  // namespace internal

Context Context::Background() { return Context(); }

DoneReason Context::Reason() const { return cancel_ ? cancel_->Current() : DoneReason::kNotDone; }

std::string Context::ErrText() const {
  switch (Reason()) {
    case DoneReason::kCanceled:
      return "context canceled";
    case DoneReason::kDeadlineExceeded:
      return "context deadline exceeded";
    case DoneReason::kNotDone:
      break;
  }
  return "";
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!cancel_) return std::nullopt;
  std::lock_guard lock(cancel_->mu);
  return cancel_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!cancel_) {
    // Background is never done; waiting on it is only a sleep.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout);
    return false;
  }
  auto until = Clock::now() + timeout;
  std::unique_lock lock(cancel_->mu);
  // Each wakeup, spurious ones included, checks everything again.
  for (;;) {
    if (cancel_->reason != DoneReason::kNotDone) return true;
    auto stop = until;
    if (cancel_->deadline) stop = std::min(stop, *cancel_->deadline);
    if (Clock::now() >= stop) break;
    cancel_->cv.wait_until(lock, stop);
  }
  // Done() locks the same mutex, so it must be free first. It also records a deadline that has
  // just passed.
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  // On a root context this never returns.
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

void Canceler::operator()() const {
  if (state_) state_->Cancel(DoneReason::kCanceled);
}

std::pair<Context, Canceler> WithCancel(const Context& parent) {
  // The maximum time stands for "no deadline of its own"; the parent's still applies.
  return WithDeadline(parent, Clock::time_point::max());
}

std::pair<Context, Canceler> WithDeadline(const Context& parent, Clock::time_point deadline) {
  std::optional<Clock::time_point> d;
  if (deadline != Clock::time_point::max()) d = deadline;
  auto state = std::make_shared<internal::CancelState>();
  state->deadline = d;
  if (auto& ps = parent.cancel_) {
    // Held over both the check and the registration, so a cancel cannot slip in between and miss
    // the child.
    std::lock_guard lock(ps->mu);
    if (ps->deadline && (!state->deadline || *ps->deadline < *state->deadline)) {
      state->deadline = ps->deadline;
    }
    if (ps->reason != DoneReason::kNotDone) {
      state->reason = ps->reason;
    } else {
      // Without this, a long-lived parent would gather an entry for each child it ever had.
      std::erase_if(ps->children,
                    [](const std::weak_ptr<internal::CancelState>& w) { return w.expired(); });
      ps->children.push_back(state);
    }
  }
  // The copy keeps the values; only the cancel state is replaced.
  Context c = parent;
  c.cancel_ = state;
  return {std::move(c), Canceler(std::move(state))};
}

}  // namespace kolvarine::context
