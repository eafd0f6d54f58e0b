#ifndef KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_

// Folding joined rows (one row per secret and tag, say) back into one record per
// key.

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kolvarine::sqln {

template <typename Row, typename K>
struct Grouper {
  // The key a row belongs to.
  std::function<K(const Row&)> Key;
  // Folds a later row of the same key into the accumulated one.
  std::function<void(Row& accumulated, const Row& row)> Merge;
};

namespace internal {

// Rows of one key usually come one after another (queries order by it), so the
// previous row's key is tried before the index.
template <bool kMove, typename Rows, typename Row, typename K>
std::vector<Row> Group(Rows& rows, const Grouper<Row, K>& grouper) {
  std::vector<Row> out;
  std::map<K, size_t> index;
  std::optional<K> last_key;  // the previous row's key; its record is out[last]
  size_t last = 0;
  for (auto& row : rows) {
    K key = grouper.Key(row);
    if (last_key && *last_key == key) {
      grouper.Merge(out[last], row);
      continue;
    }
    auto [it, fresh] = index.try_emplace(key, out.size());
    last = it->second;
    last_key = std::move(key);
    if (!fresh) {
      grouper.Merge(out[last], row);
    } else if constexpr (kMove) {
      out.push_back(std::move(row));
    } else {
      out.push_back(row);
    }
  }
  return out;
}

}  // namespace internal

// One accumulated row per key, in first-appearance order of the keys: the first
// row of a key is copied, and each later row of that key is merged into it.
template <typename Row, typename K>
std::vector<Row> GroupRows(const std::vector<Row>& rows, const Grouper<Row, K>& grouper) {
  if (rows.empty()) return rows;
  return internal::Group</*kMove=*/false>(rows, grouper);
}

// The same, moving each key's first row out of `rows` instead of copying it.
template <typename Row, typename K>
std::vector<Row> GroupRows(std::vector<Row>&& rows, const Grouper<Row, K>& grouper) {
  if (rows.empty()) return std::move(rows);
  return internal::Group</*kMove=*/true>(rows, grouper);
}

}  // namespace kolvarine::sqln

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_SQLN_GROUP_ROWS_H_
