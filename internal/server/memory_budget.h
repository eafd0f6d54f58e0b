#ifndef KOLVARINE_INTERNAL_SERVER_MEMORY_BUDGET_H_
#define KOLVARINE_INTERNAL_SERVER_MEMORY_BUDGET_H_

// The bytes that all connections together may hold in request bodies and unsent
// answers (ServerOptions::buffer_limit). Any thread may call it; it is one atomic.

#include <atomic>
#include <cstddef>
#include <utility>

namespace kolvarine::server {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t limit) : limit_(limit) {}

  // Takes `n` bytes when they fit under the limit.
  bool TryTake(size_t n) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ || used > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  // Takes `n` bytes whatever the limit: for answers already made, which are sent
  // in any case but keep new bodies out while they wait.
  void Take(size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
  void Give(size_t n) { used_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// Bytes taken from a budget, given back when it goes.
class Reservation {
 public:
  Reservation() = default;
  explicit Reservation(MemoryBudget* budget) : budget_(budget) {}
  Reservation(Reservation&& other) noexcept
      : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}
  Reservation& operator=(Reservation&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = other.budget_;
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~Reservation() { Release(); }

  // Grows the reservation to at least `total` bytes, in steps of `kStep` so that
  // a body read in small pieces touches the budget rarely.
  bool GrowTo(size_t total) {
    if (total <= bytes_) return true;
    size_t want = (total + kStep - 1) / kStep * kStep;
    if (!budget_->TryTake(want - bytes_)) return false;
    bytes_ = want;
    return true;
  }
  // Holds `total` bytes whatever the limit (see MemoryBudget::Take).
  void ForceTo(size_t total) {
    if (total <= bytes_) return;
    budget_->Take(total - bytes_);
    bytes_ = total;
  }
  void Release() {
    if (bytes_ != 0) budget_->Give(bytes_);
    bytes_ = 0;
  }
  size_t bytes() const { return bytes_; }

 private:
  static constexpr size_t kStep = 1 << 10;
  MemoryBudget* budget_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_MEMORY_BUDGET_H_
