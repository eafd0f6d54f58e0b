#ifndef KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_

// Folding joined rows (one row per secret and tag, say) back into one record per
// key.

#include <functional>
#include <map>
#include <vector>

namespace kolvarine::sqln {

template <typename Row, typename K>
struct Grouper {
  // The key a row belongs to.
  std::function<K(const Row&)> Key;
  // Folds a later row of the same key into the accumulated one.
  std::function<void(Row& accumulated, const Row& row)> Merge;
};

// One accumulated row per key, in first-appearance order of the keys: the first
// row of a key is copied, and each later row of that key is merged into it.
template <typename Row, typename K>
std::vector<Row> GroupRows(const std::vector<Row>& rows, const Grouper<Row, K>& grouper) {
  if (rows.empty()) return rows;
  std::vector<Row> out;
  std::map<K, size_t> index;
  for (const Row& row : rows) {
    auto [it, fresh] = index.try_emplace(grouper.Key(row), out.size());
    if (fresh) {
      out.push_back(row);
    } else {
      grouper.Merge(out[it->second], row);
    }
  }
  return out;
}

}  // namespace kolvarine::sqln

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_
