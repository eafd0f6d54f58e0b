#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_IMPORT_LOOKUP_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_IMPORT_LOOKUP_H_

// ImportLookup: every import of one project, column by column, built once and
// never changed. A folder's imports name a target environment and path each;
// ResolveChain turns a folder into the ordered list of folders whose secrets it
// sees through imports, directly or through imports of imports. Read-only after
// construction, so any number of threads may ask at once.
//
// Imports are numbered 0..Len()-1 after sorting by holding folder (its 16 bytes)
// and position. The accessors by index expect a valid index.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "internal/libs/uuid/uuid.h"

namespace kolvarine::secretimport {

// One import row as the import query reads it.
struct importRow {
  uuid::UUID ID;
  std::string ImportPath;
  uuid::UUID ImportEnvID;
  int32_t Position = 0;
  uuid::UUID FolderID;  // the folder that holds the import
  std::optional<bool> IsReplication;
  std::optional<bool> IsReserved;
};

// One step of an import chain.
struct ResolvedImport {
  uuid::UUID FolderID;    // the folder whose secrets this step contributes
  int32_t ImportIdx = 0;  // the import that leads there
  int Depth = 0;          // 0 for an import of the starting folder
  // The step's target as reported (ResolveReserved of the import).
  uuid::UUID EnvID;
  std::string Path;
};

// The folder at a target environment and path, if there is one. Callers answer
// with GetByPath of the project's FolderLookup, so a target outside the project
// resolves to nothing.
using FolderResolver =
    std::function<std::optional<uuid::UUID>(const uuid::UUID& env_id, std::string_view path)>;

class ImportLookup {
 public:
  // Chains follow imports of imports down to this depth (steps of depth 0..9).
  static constexpr int kMaxDepth = 10;

  ImportLookup() = default;
  explicit ImportLookup(std::vector<importRow> rows);

  int32_t Len() const { return static_cast<int32_t>(ids_.size()); }
  const uuid::UUID& ID(int32_t i) const { return ids_[i]; }
  const uuid::UUID& FolderID(int32_t i) const { return folderIDs_[i]; }
  const uuid::UUID& TargetEnvID(int32_t i) const { return targetEnvIDs_[i]; }
  std::string_view TargetPath(int32_t i) const {
    return std::string_view(pathArena_).substr(pathOffsets_[i], pathLens_[i]);
  }
  int32_t Position(int32_t i) const { return positions_[i]; }
  bool IsReplication(int32_t i) const { return (flags_[i] & kReplication) != 0; }
  bool IsReserved(int32_t i) const { return (flags_[i] & kReserved) != 0; }

  // The half-open index range of the folder's imports, in position order; (0, 0)
  // when it holds none.
  std::pair<int32_t, int32_t> ImportsOfFolder(const uuid::UUID& folder_id) const;
  std::optional<int32_t> IndexByID(const uuid::UUID& import_id) const;
  // The imports whose target is exactly (env_id, path), in index order.
  std::span<const int32_t> ImportersOf(const uuid::UUID& env_id, std::string_view path) const;
  // The target import i reports: its own, except for a reserved import whose path
  // names another import ("/__reserve_replication_<import id>"), which reports
  // that import's target.
  std::pair<uuid::UUID, std::string_view> ResolveReserved(int32_t i) const {
    const int32_t r = reportIdx_[i];
    return {targetEnvIDs_[r], TargetPath(r)};
  }

  // The import chain of `folder_id`, depth first: each step is followed at once by
  // the steps of its own imports. Replication imports are skipped; reserved ones
  // contribute their folder but are not followed; a target (as reported) reached
  // a second time is skipped, so cycles end; a target without a folder adds no
  // step.
  std::vector<ResolvedImport> ResolveChain(const uuid::UUID& folder_id,
                                           const FolderResolver& resolve) const;

 private:
  static constexpr uint8_t kReplication = 1;
  static constexpr uint8_t kReserved = 2;

  void Visit(const uuid::UUID& folder_id, int depth, const FolderResolver& resolve,
             std::vector<bool>& visited, std::vector<ResolvedImport>& out) const;

  std::vector<uuid::UUID> ids_, folderIDs_, targetEnvIDs_;
  std::vector<int32_t> positions_;
  std::vector<uint8_t> flags_;
  // Target paths, each distinct text stored once. Lengths are 32-bit: a path is
  // never cut short.
  std::string pathArena_;
  std::vector<uint32_t> pathOffsets_, pathLens_;
  // Holding folder -> [start, end) of its imports.
  boost::unordered_flat_map<uuid::UUID, std::pair<int32_t, int32_t>, uuid::Hash> folderRange_;
  std::vector<int32_t> idOrder_;    // indexes sorted by import id
  std::vector<int32_t> byTarget_;   // indexes sorted by (target env, path, index)
  std::vector<int32_t> targetKey_;  // per import: a number shared by imports of one target
  std::vector<int32_t> reportIdx_;  // per import: whose target it reports
  int32_t targetCount_ = 0;
};

}  // namespace kolvarine::secretimport

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_IMPORT_LOOKUP_H_
