// Glob patterns over slash-separated paths, and a field operator that matches
// them. The operator is not among the defaults; a caller adds it to its set:
//
//   tavrel::FieldOps ops = tavrel::DefaultFieldOps().With("$glob", tavrel::GlobFieldOp());
//
// A pattern matches the whole text. Within it:
//   *       any characters but "/" (none too);
//   **      any characters, "/" included; as a whole segment it stands for zero
//           or more whole segments, so "/app/**" matches "/app", "/app/" and
//           "/app/a/b", and "/a/**/b" matches "/a/b" and "/a/x/y/b";
//   ?       one character but "/";
//   [abc] [a-z] [!a-z] [^a-z]
//           one character of the class (a negated class never matches "/");
//   {a,b*}  any of the alternatives, which are patterns themselves (nested up
//           to kMaxGlobNesting deep);
//   \c      the character c itself.
// Any other character stands for itself; "," and "}" do so outside braces. A
// malformed pattern (an unclosed class or brace, an empty class, a reversed
// range, a trailing "\", text that is not UTF-8, more than kMaxGlobPattern
// bytes) matches nothing.
//
// Patterns translate into RE2 expressions, whose matching time is linear in the
// text whatever the pattern: no pattern makes a match backtrack.
#ifndef TAVREL_GLOB_H_
#define TAVREL_GLOB_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel/ops.h"

namespace tavrel {

class StripedRegex;

inline constexpr std::size_t kMaxGlobPattern = 1024;
inline constexpr std::size_t kMaxGlobNesting = 16;

// The anchored RE2 expression of a pattern, or none when it is malformed.
std::optional<std::string> GlobToRegex(std::string_view pattern);

// A compiled pattern; immutable, and safe to match from several threads at once.
class Glob {
 public:
  // None when the pattern is malformed or needs more memory than a regular
  // expression may take.
  static std::unique_ptr<const Glob> Compile(std::string_view pattern);

  ~Glob();
  Glob(const Glob&) = delete;
  Glob& operator=(const Glob&) = delete;

  bool Match(std::string_view text) const;

 private:
  explicit Glob(std::unique_ptr<const StripedRegex> re);
  std::unique_ptr<const StripedRegex> re_;
};

// "$glob": true when the field and the operand are both text, the operand is
// not blank after trimming white space, and the field matches the operand as a
// pattern. The operand is resolved and compiled once, when the rule compiles;
// a malformed pattern is always false. No operand validation.
FieldOp GlobFieldOp();

}  // namespace tavrel

#endif  // TAVREL_GLOB_H_
