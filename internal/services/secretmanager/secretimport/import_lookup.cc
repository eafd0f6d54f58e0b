/*
 * Builds the sorted columns and indexes of ImportLookup and answers searches and chain walks from
 * them. The constructor fixes the import numbering first, then derives the other orders from it,
 * and its steps depend on one another: TargetPath needs the path columns, and IndexByID needs
 * idOrder_. Searches by id and by target are binary searches over those orders. ResolveChain walks
 * imports recursively through Visit, which shares one visited list and one output list over the
 * whole walk.
 */
#include "internal/services/secretmanager/secretimport/import_lookup.h"

#include <algorithm>
#include <numeric>

#include <re2/re2.h>

namespace kolvarine::secretimport {
namespace {

// A reserved import's path names the import it stands for.
const RE2& ReservedPathPattern() {
  // Built on first use and never freed, so no destructor runs at exit. The class accepts any 36
  // hex digits and dashes; UUID::Parse decides later whether they form an id.
  static const RE2* pattern = new RE2("/__reserve_replication_([a-f0-9-]{36})");
  return *pattern;
}

// Plain byte order. The sorts and the binary searches must share it, or lookups would miss
// entries.
bool Less(const uuid::UUID& a, const uuid::UUID& b) { return a.Bytes() < b.Bytes(); }

}  // namespace

ImportLookup::ImportLookup(std::vector<importRow> rows) {
  const int32_t n = static_cast<int32_t>(rows.size());
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Sorting by folder first makes a folder's imports adjacent, which folderRange_ relies on. Being
  // stable, it keeps the input order of rows with equal folder and position.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    if (rows[a].FolderID != rows[b].FolderID) return Less(rows[a].FolderID, rows[b].FolderID);
    return rows[a].Position < rows[b].Position;
  });

  ids_.resize(n);
  folderIDs_.resize(n);
  targetEnvIDs_.resize(n);
  positions_.resize(n);
  flags_.resize(n);
  pathOffsets_.resize(n);
  pathLens_.resize(n);
  pathArena_.reserve(static_cast<size_t>(n) * 20);
  // Views into the rows, which outlive this loop.
  std::unordered_map<std::string_view, uint32_t> interned;
  for (int32_t i = 0; i < n; ++i) {
    const importRow& row = rows[order[i]];
    ids_[i] = row.ID;
    folderIDs_[i] = row.FolderID;
    targetEnvIDs_[i] = row.ImportEnvID;
    positions_[i] = row.Position;
    flags_[i] = static_cast<uint8_t>((row.IsReplication.value_or(false) ? kReplication : 0) |
                                     (row.IsReserved.value_or(false) ? kReserved : 0));
    // The arena's size before appending is the new path's offset. Paths /f1, /shared, /f1 get
    // offsets 0, 3, 0 and leave /f1/shared in the arena. Offsets are kept rather than views
    // because the arena may move as it grows.
    auto [it, fresh] =
        interned.try_emplace(row.ImportPath, static_cast<uint32_t>(pathArena_.size()));
    if (fresh) pathArena_ += row.ImportPath;
    pathOffsets_[i] = it->second;
    pathLens_[i] = static_cast<uint32_t>(row.ImportPath.size());

    // The first import opens the range and later ones push its end: imports 2 and 3 give (2, 3),
    // then (2, 4).
    auto [range, first] = folderRange_.try_emplace(row.FolderID, i, i + 1);
    if (!first) range->second.second = i + 1;
  }

  idOrder_.resize(n);
  std::iota(idOrder_.begin(), idOrder_.end(), 0);
  std::sort(idOrder_.begin(), idOrder_.end(),
            [this](int32_t a, int32_t b) { return Less(ids_[a], ids_[b]); });

  byTarget_.resize(n);
  std::iota(byTarget_.begin(), byTarget_.end(), 0);
  // The final tie on index makes the order total and lets ImportersOf return its matches in index
  // order.
  std::sort(byTarget_.begin(), byTarget_.end(), [this](int32_t a, int32_t b) {
    if (targetEnvIDs_[a] != targetEnvIDs_[b]) return Less(targetEnvIDs_[a], targetEnvIDs_[b]);
    if (int c = TargetPath(a).compare(TargetPath(b)); c != 0) return c < 0;
    return a < b;
  });
  targetKey_.resize(n);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = byTarget_[k], prev = k > 0 ? byTarget_[k - 1] : -1;
    // Equal targets are neighbours in byTarget_, so a change from the previous entry starts a new
    // key. Targets A, A, B get keys 0, 0, 1.
    if (prev < 0 || targetEnvIDs_[prev] != targetEnvIDs_[i] || TargetPath(prev) != TargetPath(i)) {
      ++targetCount_;
    }
    targetKey_[i] = targetCount_ - 1;
  }

  reportIdx_.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    reportIdx_[i] = i;
    if (!IsReserved(i)) continue;
    re2::StringPiece path(TargetPath(i).data(), TargetPath(i).size());
    std::string captured;
    // An import keeps reporting itself when its path does not match, does not parse or names no
    // loaded import. The link is one step long: the named import's own reportIdx_ is not followed.
    if (!RE2::PartialMatch(path, ReservedPathPattern(), &captured)) continue;
    auto id = uuid::UUID::Parse(captured);
    if (!id) continue;
    if (auto other = IndexByID(*id)) reportIdx_[i] = *other;
  }
}

std::pair<int32_t, int32_t> ImportLookup::ImportsOfFolder(const uuid::UUID& folder_id) const {
  auto it = folderRange_.find(folder_id);
  return it == folderRange_.end() ? std::pair<int32_t, int32_t>{0, 0} : it->second;
}

std::optional<int32_t> ImportLookup::IndexByID(const uuid::UUID& import_id) const {
  auto it =
      std::lower_bound(idOrder_.begin(), idOrder_.end(), import_id,
                       [this](int32_t idx, const uuid::UUID& id) { return Less(ids_[idx], id); });
  // lower_bound gives the first id not below the wanted one, so a miss shows as the end or as a
  // different id.
  if (it == idOrder_.end() || ids_[*it] != import_id) return std::nullopt;
  return *it;
}

// Finds both ends of the run of equal targets in byTarget_, using the order it was sorted by. The
// span points into this lookup and must not outlive it.
std::span<const int32_t> ImportLookup::ImportersOf(const uuid::UUID& env_id,
                                                   std::string_view path) const {
  auto before = [&](int32_t idx) {
    if (targetEnvIDs_[idx] != env_id) return Less(targetEnvIDs_[idx], env_id);
    return TargetPath(idx) < path;
  };
  auto after = [&](int32_t idx) {
    if (targetEnvIDs_[idx] != env_id) return Less(env_id, targetEnvIDs_[idx]);
    return path < TargetPath(idx);
  };
  auto first = std::partition_point(byTarget_.begin(), byTarget_.end(), before);
  auto last =
      std::partition_point(first, byTarget_.end(), [&](int32_t idx) { return !after(idx); });
  return std::span<const int32_t>(byTarget_.data() + (first - byTarget_.begin()),
                                  static_cast<size_t>(last - first));
}

std::vector<ResolvedImport> ImportLookup::ResolveChain(const uuid::UUID& folder_id,
                                                       const FolderResolver& resolve) const {
  std::vector<ResolvedImport> out;
  std::vector<bool> visited(static_cast<size_t>(targetCount_), false);
  Visit(folder_id, 0, resolve, visited, out);
  return out;
}

void ImportLookup::Visit(const uuid::UUID& folder_id, int depth, const FolderResolver& resolve,
                         std::vector<bool>& visited, std::vector<ResolvedImport>& out) const {
  // The starting folder's imports are visited at depth 0, so the call at depth 10 stops and steps
  // run from 0 to 9.
  if (depth >= kMaxDepth) return;
  auto [start, end] = ImportsOfFolder(folder_id);
  for (int32_t i = start; i < end; ++i) {
    // Skipped before the target is marked, so a replication import does not hide a later ordinary
    // import of the same target.
    if (IsReplication(i)) continue;
    const int32_t reported = reportIdx_[i];
    if (visited[targetKey_[reported]]) continue;
    // Marked before resolving, so a target without a folder is not looked up again in this walk.
    visited[targetKey_[reported]] = true;
    // The folder comes from the import's own target, whatever it reports.
    std::optional<uuid::UUID> folder = resolve(targetEnvIDs_[i], TargetPath(i));
    if (!folder) continue;
    out.push_back(ResolvedImport{.FolderID = *folder,
                                 .ImportIdx = i,
                                 .Depth = depth,
                                 .EnvID = targetEnvIDs_[reported],
                                 .Path = std::string(TargetPath(reported))});
    // Recursing right after the push puts the nested steps ahead of the folder's next import.
    if (!IsReserved(i)) Visit(*folder, depth + 1, resolve, visited, out);
  }
}

}  // namespace kolvarine::secretimport
