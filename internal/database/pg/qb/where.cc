/*
 * Collects SQL conditions in the order they are added and joins them only when String runs, so the
 * separator chosen last applies to the whole list, not just to later additions.
 */
#include "internal/database/pg/qb/where.h"

namespace kolvarine::qb {

Where::Where(std::initializer_list<std::string_view> conditions) {
  for (std::string_view c : conditions) Add(c);
}

Where& Where::Add(std::string_view condition) {
  conditions_.emplace_back(condition);
  return *this;
}

Where& Where::AddIf(bool flag, std::string_view condition) {
  if (flag) Add(condition);
  return *this;
}

std::string Where::String() const {
  const std::string_view sep = or_ ? " OR " : " AND ";
  std::string out;
  for (size_t i = 0; i < conditions_.size(); ++i) {
    if (i > 0) out += sep;
    out += conditions_[i];
  }
  return out;
}

}  // namespace kolvarine::qb
