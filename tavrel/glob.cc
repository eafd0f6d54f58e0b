#include "tavrel/glob.h"

#include <cstdint>
#include <utility>

#include <re2/re2.h>

#include "tavrel/internal/field.h"
#include "tavrel/striped_regex.h"
#include "tavrel/utf8.h"

namespace tavrel {
namespace {

// As for "$regex": a pattern's program may take at most this much memory.
constexpr std::int64_t kGlobMaxMem = 1 << 20;

// Recursive descent over the pattern, writing the RE2 expression as it goes.
class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) {}

  std::optional<std::string> Run() {
    std::string out = "(?s)^";
    if (!Seq(out, /*depth=*/0, /*seg_start=*/true)) return std::nullopt;
    out += '$';
    return out;
  }

 private:
  // Items up to the end of the pattern or, inside braces, up to the "," or "}"
  // that ends the alternative. seg_start says whether a path segment begins
  // here (at the start of the pattern or after a "/").
  bool Seq(std::string& out, std::size_t depth, bool seg_start) {
    std::string literal;
    const auto flush = [&] {
      if (!literal.empty()) out += RE2::QuoteMeta(literal);
      literal.clear();
    };
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (depth > 0 && (c == ',' || c == '}')) break;
      if (c == '/' && TrailingGlobstarAt(i_ + 1, depth)) {
        // "/**" closing the pattern: "/" and any segments, or nothing at all.
        flush();
        out += "(?:/.*)?";
        i_ += 3;
        seg_start = false;
      } else if (c == '*') {
        flush();
        if (i_ + 1 < p_.size() && p_[i_ + 1] == '*') {
          if (seg_start && i_ + 2 < p_.size() && p_[i_ + 2] == '/') {
            // "**/" as whole segments: zero or more segments with their "/".
            out += "(?:.*/)?";
            i_ += 3;
            continue;  // still at the start of a segment
          }
          out += ".*";
          i_ += 2;
        } else {
          out += "[^/]*";
          ++i_;
        }
        seg_start = false;
      } else if (c == '?') {
        flush();
        out += "[^/]";
        ++i_;
        seg_start = false;
      } else if (c == '[') {
        flush();
        if (!Class(out)) return false;
        seg_start = false;
      } else if (c == '{') {
        flush();
        if (!Braces(out, depth, seg_start)) return false;
        seg_start = false;
      } else {
        if (c == '\\' && ++i_ == p_.size()) return false;
        char32_t rune = 0;
        const std::size_t n = DecodeRune(p_.substr(i_), rune);
        if (n == 0) return false;
        literal.append(p_.substr(i_, n));
        i_ += n;
        seg_start = rune == U'/';
      }
    }
    flush();
    return true;
  }

  // Whether "**" at j ends the pattern or the brace alternative.
  bool TrailingGlobstarAt(std::size_t j, std::size_t depth) const {
    if (j + 1 >= p_.size() || p_[j] != '*' || p_[j + 1] != '*') return false;
    if (j + 2 == p_.size()) return true;
    return depth > 0 && (p_[j + 2] == ',' || p_[j + 2] == '}');
  }

  bool Braces(std::string& out, std::size_t depth, bool seg_start) {
    if (depth + 1 > kMaxGlobNesting) return false;
    ++i_;  // "{"
    out += "(?:";
    for (bool first = true;; first = false) {
      if (!first) out += '|';
      if (!Seq(out, depth + 1, seg_start)) return false;
      if (i_ == p_.size()) return false;  // never closed
      if (p_[i_++] == '}') break;
    }
    out += ')';
    return true;
  }

  bool Class(std::string& out) {
    ++i_;  // "["
    bool negated = false;
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    std::string body;
    for (;;) {
      if (i_ == p_.size()) return false;  // never closed
      if (p_[i_] == ']') {
        ++i_;
        break;
      }
      char32_t lo = 0;
      if (!ClassRune(lo)) return false;
      char32_t hi = lo;
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        if (!ClassRune(hi) || hi < lo) return false;
      }
      AppendRune(body, lo);
      if (hi != lo) {
        body += '-';
        AppendRune(body, hi);
      }
    }
    if (body.empty()) return false;
    out += negated ? "[^/" : "[";
    out += body;
    out += ']';
    return true;
  }

  // One character of a class, "\" escaping the next.
  bool ClassRune(char32_t& rune) {
    if (p_[i_] == '\\' && ++i_ == p_.size()) return false;
    const std::size_t n = DecodeRune(p_.substr(i_), rune);
    i_ += n;
    return n != 0;
  }

  // By code point, so that no character means anything special in the class.
  static void AppendRune(std::string& out, char32_t rune) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x{";
    bool started = false;
    for (int shift = 20; shift >= 0; shift -= 4) {
      const unsigned digit = (rune >> shift) & 0xF;
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[digit];
    }
    out += '}';
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> GlobToRegex(std::string_view pattern) {
  if (pattern.size() > kMaxGlobPattern) return std::nullopt;
  return Translator(pattern).Run();
}

Glob::Glob(std::unique_ptr<const StripedRegex> re) : re_(std::move(re)) {}
Glob::~Glob() = default;

std::unique_ptr<const Glob> Glob::Compile(std::string_view pattern) {
  std::optional<std::string> regex = GlobToRegex(pattern);
  if (!regex) return nullptr;
  std::unique_ptr<const StripedRegex> re = StripedRegex::Compile(*regex, kGlobMaxMem);
  if (re == nullptr) return nullptr;
  return std::unique_ptr<const Glob>(new Glob(std::move(re)));
}

bool Glob::Match(std::string_view text) const { return re_->Search(text); }

FieldOp GlobFieldOp() {
  FieldOp op;
  op.compile = [](const CompileCtx& ctx, std::string_view field,
                  const Value& operand) -> Condition {
    const Value pattern = ctx.Resolve(operand);
    std::shared_ptr<const Glob> glob;
    if (pattern.kind() == Kind::kString && !IsBlank(pattern.string_value())) {
      glob = Glob::Compile(pattern.string_value());
    }
    if (glob == nullptr) return [](const Subject&) { return false; };
    return [field = std::string(field), glob = std::move(glob)](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      return x.kind() == Kind::kString && glob->Match(x.string_value());
    };
  };
  return op;
}

}  // namespace tavrel
