#ifndef KOLVARINE_INTERNAL_LIBS_FN_FN_H_
#define KOLVARINE_INTERNAL_LIBS_FN_FN_H_

// Small generic helpers shared by the services.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolvarine::fn {

// Appends `item` to `list` unless an item with the same key is there already;
// `key` maps an item to what makes it unique. Returns whether it was appended.
// An item already there is not copied.
template <typename T, typename U, typename KeyFn>
bool AppendUnique(std::vector<T>& list, U&& item, const KeyFn& key) {
  const auto wanted = key(std::as_const(item));
  if (std::any_of(list.begin(), list.end(), [&](const T& x) { return key(x) == wanted; })) {
    return false;
  }
  list.push_back(std::forward<U>(item));
  return true;
}

// `path` less one trailing "/", unless it is "/" itself or empty.
inline std::string RemoveTrailingSlash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// `s` without the ASCII white space (blank, tab, line breaks, form feed) around it.
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// Whether `a` and `b` are equal when ASCII letters are compared without case.
inline bool EqualFold(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The pointed value, or `fallback` when there is none.
template <typename T>
T ValueOr(const T* value, T fallback) {
  return value != nullptr ? *value : std::move(fallback);
}
template <typename T>
T ValueOr(const std::optional<T>& value, T fallback) {
  return value.has_value() ? *value : std::move(fallback);
}

}  // namespace kolvarine::fn

#endif  // KOLVARINE_INTERNAL_LIBS_FN_FN_H_
