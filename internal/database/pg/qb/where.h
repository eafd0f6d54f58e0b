#ifndef KOLVARINE_INTERNAL_DATABASE_PG_QB_WHERE_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_QB_WHERE_H_

// A list of SQL conditions joined by " AND " (or " OR "). The conditions are SQL
// text written by the caller with "@name" parameters; values never go into them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kolvarine::qb {

class Where {
 public:
  Where() = default;
  Where(std::initializer_list<std::string_view> conditions);

  Where& Add(std::string_view condition);
  // Adds `condition` only when `flag` is set.
  Where& AddIf(bool flag, std::string_view condition);
  // Joins with " OR " from now on.
  Where& UseOr(bool use_or = true) {
    or_ = use_or;
    return *this;
  }

  const std::vector<std::string>& conditions() const { return conditions_; }
  bool empty() const { return conditions_.empty(); }
  bool is_or() const { return or_; }

  // The conditions joined by " OR " when the or-flag is set, else by " AND ";
  // empty when there is none.
  std::string String() const;

 private:
  std::vector<std::string> conditions_;
  bool or_ = false;
};

inline Where NewWhere(std::initializer_list<std::string_view> conditions = {}) {
  return Where(conditions);
}

}  // namespace kolvarine::qb

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_QB_WHERE_H_
