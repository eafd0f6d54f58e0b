// A compiled regular expression that threads search without contending.
//
// RE2 guards each pattern's DFA cache with a reader-writer lock that every DFA
// search takes, even when the cache already holds every state it needs. The
// lock's cache line then moves between the cores of all searching threads:
// eight threads searching one pattern get through fewer searches together than
// one thread alone. So a pattern keeps one RE2 copy per stripe of threads; a
// stripe's copy compiles at that stripe's first search.
// Not part of the public interface.
#ifndef TAVREL_STRIPED_REGEX_H_
#define TAVREL_STRIPED_REGEX_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace re2 {
class RE2;
}  // namespace re2

namespace tavrel {

class StripedRegex {
 public:
  // Up to this many threads search in copies of their own; more share them.
  static constexpr std::size_t kStripes = 8;

  // The compiled pattern, or null when RE2 refuses it (a syntax error, or more
  // memory than max_mem). Quiet: RE2 logs nothing.
  static std::unique_ptr<const StripedRegex> Compile(std::string_view pattern,
                                                     std::int64_t max_mem);

  StripedRegex(const StripedRegex&) = delete;
  StripedRegex& operator=(const StripedRegex&) = delete;
  ~StripedRegex();

  // Whether the pattern matches anywhere in text.
  bool Search(std::string_view text) const;

 private:
  StripedRegex(std::string pattern, std::int64_t max_mem)
      : pattern_(std::move(pattern)), max_mem_(max_mem) {}

  std::unique_ptr<const re2::RE2> NewCopy() const;
  const re2::RE2& ForThisThread() const;
  const re2::RE2& CompileStripe(std::size_t stripe) const;

  const std::string pattern_;
  const std::int64_t max_mem_;
  // Each written once, from null to a copy that stays until destruction.
  mutable std::array<std::atomic<const re2::RE2*>, kStripes> copies_{};
};

}  // namespace tavrel

#endif  // TAVREL_STRIPED_REGEX_H_
