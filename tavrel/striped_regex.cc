#include "tavrel/striped_regex.h"

#include <utility>

#include <re2/re2.h>

namespace tavrel {
namespace {

// This thread's stripe. Threads take stripes in turn at their first search,
// so that up to kStripes threads never share a copy.
std::size_t ThreadStripe() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t stripe =
      next.fetch_add(1, std::memory_order_relaxed) % StripedRegex::kStripes;
  return stripe;
}

}  // namespace

std::unique_ptr<const StripedRegex> StripedRegex::Compile(std::string_view pattern,
                                                          std::int64_t max_mem) {
  std::unique_ptr<StripedRegex> regex(new StripedRegex(std::string(pattern), max_mem));
  // The compiling thread's copy decides whether the pattern compiles, and is
  // ready before the first search.
  std::unique_ptr<const RE2> first = regex->NewCopy();
  if (!first->ok()) return nullptr;
  regex->copies_[ThreadStripe()].store(first.release(), std::memory_order_release);
  return regex;
}

std::unique_ptr<const RE2> StripedRegex::NewCopy() const {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(max_mem_);
  return std::make_unique<const RE2>(pattern_, options);
}

StripedRegex::~StripedRegex() {
  for (std::atomic<const RE2*>& copy : copies_) delete copy.load(std::memory_order_acquire);
}

bool StripedRegex::Search(std::string_view text) const {
  // An unanchored search without submatches: the cheapest call RE2 offers.
  return ForThisThread().Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

const RE2& StripedRegex::ForThisThread() const {
  const std::size_t stripe = ThreadStripe();
  const RE2* copy = copies_[stripe].load(std::memory_order_acquire);
  return copy != nullptr ? *copy : CompileStripe(stripe);
}

const RE2& StripedRegex::CompileStripe(std::size_t stripe) const {
  std::unique_ptr<const RE2> fresh = NewCopy();
  if (!fresh->ok()) {
    // The same pattern and options compiled once already; should memory run
    // short now, search in any copy that exists.
    for (const std::atomic<const RE2*>& copy : copies_) {
      if (const RE2* re = copy.load(std::memory_order_acquire); re != nullptr) return *re;
    }
  }
  const RE2* expected = nullptr;
  if (copies_[stripe].compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    return *fresh.release();
  }
  return *expected;  // another thread of the stripe was first
}

}  // namespace tavrel
