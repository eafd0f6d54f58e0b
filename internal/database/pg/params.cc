#include "internal/database/pg/params.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

namespace kolvarine::pg {
namespace {

bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// An "@" right after one of these ends an operator ("<@", "@@"), so it starts no
// parameter. Other operator characters may touch a parameter ("id=@id").
bool EndsAtOperator(char c) { return c == '<' || c == '@'; }

// Index just past the literal, identifier or comment starting at `i`, or `i` when
// none starts there.
size_t SkipQuoted(std::string_view s, size_t i) {
  const char c = s[i];
  auto next = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
  if (c == '\'' || c == '"') {
    // E'..' strings take backslash escapes.
    bool backslash = c == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                     (i < 2 || !IsIdentChar(s[i - 2]));
    size_t k = i + 1;
    while (k < s.size()) {
      if (backslash && s[k] == '\\') {
        k += 2;
      } else if (s[k] == c) {
        if (next(k + 1) == c) {
          k += 2;
        } else {
          return k + 1;
        }
      } else {
        ++k;
      }
    }
    return s.size();
  }
  if (c == '-' && next(i + 1) == '-') {
    size_t end = s.find('\n', i);
    return end == std::string_view::npos ? s.size() : end;
  }
  if (c == '/' && next(i + 1) == '*') {
    int depth = 0;
    size_t k = i;
    while (k < s.size()) {
      if (s[k] == '/' && next(k + 1) == '*') {
        ++depth;
        k += 2;
      } else if (s[k] == '*' && next(k + 1) == '/') {
        k += 2;
        if (--depth == 0) return k;
      } else {
        ++k;
      }
    }
    return s.size();
  }
  if (c == '$' && (i == 0 || !IsIdentChar(s[i - 1]))) {
    size_t k = i + 1;
    if (k < s.size() && IsIdentStart(s[k])) {
      while (k < s.size() && IsIdentChar(s[k]) && s[k] != '$') ++k;
    }
    if (k >= s.size() || s[k] != '$') return i;  // "$1" and the like
    std::string_view tag = s.substr(i, k - i + 1);
    size_t end = s.find(tag, k + 1);
    return end == std::string_view::npos ? s.size() : end + tag.size();
  }
  return i;
}

// Characters where a literal, identifier, comment or parameter may start. Text
// between them is copied as one run.
constexpr std::array<bool, 256> kMayStartSomething = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("'\"-/$@")) table[c] = true;
  return table;
}();

void AppendArrayElement(std::string& out, std::string_view v) {
  out += '"';
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

}  // namespace

Param::Param(double v) : null_(false) {
  if (std::isnan(v)) {
    value_ = "NaN";
  } else if (std::isinf(v)) {
    value_ = v > 0 ? "Infinity" : "-Infinity";
  } else {
    value_ = fmt::format("{}", v);
  }
}

Param::Param(const std::vector<std::string>& v) : null_(false), type_oid_(kTextArrayOid) {
  value_ = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) value_ += ',';
    AppendArrayElement(value_, v[i]);
  }
  value_ += '}';
}

Param::Param(const std::vector<uuid::UUID>& v) : null_(false), type_oid_(kUUIDArrayOid) {
  value_ = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) value_ += ',';
    value_ += v[i].String();
  }
  value_ += '}';
}

Args::Args(std::initializer_list<std::pair<std::string_view, Param>> named) {
  for (const auto& [name, value] : named) Set(name, value);
}

Args Args::Positional(std::vector<Param> values) {
  Args a;
  a.positional_ = true;
  a.values_ = std::move(values);
  return a;
}

Args& Args::Set(std::string_view name, Param value) {
  for (auto& [n, v] : named_) {
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  }
  named_.emplace_back(std::string(name), std::move(value));
  return *this;
}

errutil::Result<BoundQuery> RewriteNamed(std::string_view sql,
                                         const std::vector<std::pair<std::string, Param>>& args) {
  BoundQuery out;
  out.sql.reserve(sql.size());
  std::vector<std::string_view> used;  // parameter names in $n order
  used.reserve(args.size());
  out.params.reserve(args.size());
  size_t i = 0;
  while (i < sql.size()) {
    size_t plain = i;
    while (plain < sql.size() && !kMayStartSomething[static_cast<unsigned char>(sql[plain])]) {
      ++plain;
    }
    if (plain != i) {
      out.sql.append(sql.substr(i, plain - i));
      i = plain;
      continue;
    }
    size_t end = SkipQuoted(sql, i);
    if (end != i) {
      out.sql.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = sql[i];
    const bool param = c == '@' && i + 1 < sql.size() && IsIdentStart(sql[i + 1]) &&
                       (i == 0 || !EndsAtOperator(sql[i - 1]));
    if (!param) {
      out.sql += c;
      ++i;
      continue;
    }
    size_t k = i + 1;
    while (k < sql.size() && IsIdentChar(sql[k]) && sql[k] != '$') ++k;
    std::string_view name = sql.substr(i + 1, k - i - 1);
    size_t index = 0;
    while (index < used.size() && used[index] != name) ++index;
    if (index == used.size()) {
      const Param* value = nullptr;
      for (const auto& [n, v] : args) {
        if (n == name) value = &v;
      }
      if (value == nullptr)
        return errutil::Fail(errutil::Errorf("missing argument for parameter @{}", name));
      used.push_back(name);
      out.params.push_back(*value);
    }
    out.sql += '$';
    out.sql += std::to_string(index + 1);
    i = k;
  }
  return out;
}

errutil::Result<BoundQuery> Bind(std::string_view sql, const Args& args) {
  if (args.positional()) return BoundQuery{std::string(sql), args.values()};
  return RewriteNamed(sql, args.named());
}

}  // namespace kolvarine::pg
