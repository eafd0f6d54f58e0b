#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_FOLDER_LOOKUP_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_FOLDER_LOOKUP_H_

// FolderLookup: the folder tree of one project, built once from its folder rows
// and never changed, answering path, id and environment questions without further
// database reads. Read-only after construction, so any number of threads may ask
// at once.
//
// A folder's path is "/" followed by the names from the folder just below its
// environment's root down to the folder: the root itself is "/", a folder b under
// a folder a under the root is "/a/b". Names match exactly (case and bytes).
//
// Inconsistent rows never make a question loop: a folder whose parent is not among
// the rows, or whose parents run in a circle, is not under any root, so it has no
// path and is found neither by path nor by id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "internal/libs/uuid/uuid.h"

namespace kolvarine::secretfolder {

// One folder row as the folder query reads it.
struct folderRow {
  uuid::UUID ID;
  std::string Name;
  std::optional<uuid::UUID> ParentID;  // none for the root folder of an environment
  uuid::UUID EnvID;
  std::string EnvSlug;
};

// A folder as the look-ups answer it.
class FolderNode {
 public:
  FolderNode(uuid::UUID id, std::string name, std::string path)
      : ID(id), Name(std::move(name)), path_(std::move(path)) {}

  uuid::UUID ID;
  std::string Name;
  // The folder's normalised path ("/", "/a/b").
  const std::string& GetPath() const { return path_; }

 private:
  std::string path_;
};

class FolderLookup {
 public:
  // An empty lookup: every question answers "not found".
  FolderLookup() = default;
  // Indexes `rows` (in any order). Linear in the rows, plus sorting each folder's
  // children by name.
  explicit FolderLookup(std::vector<folderRow> rows);

  // The folder at `path` in the environment. Leading and trailing "/" are ignored
  // ("//a/b/" is "/a/b"); "", "/" and "///" are the root. An empty part in the
  // middle ("a//b") matches nothing.
  std::optional<FolderNode> GetByPath(const uuid::UUID& env_id, std::string_view path) const;
  std::optional<FolderNode> GetByID(const uuid::UUID& folder_id) const;
  std::optional<std::string> GetPathByID(const uuid::UUID& folder_id) const;
  // The folder at `path` and every folder below it, each folder before its
  // subfolders and siblings in name order (depth first).
  std::optional<std::vector<FolderNode>> GetSubTree(const uuid::UUID& env_id,
                                                    std::string_view path) const;
  // Only environments that have a root folder are known.
  std::optional<std::string> GetEnvSlug(const uuid::UUID& env_id) const;
  std::optional<uuid::UUID> GetEnvIDBySlug(std::string_view slug) const;
  bool HasEnv(const uuid::UUID& env_id) const { return rootIdx_.contains(env_id); }

  // The number of folders indexed.
  size_t size() const { return ids_.size(); }

 private:
  // The parent index of a folder whose parent id is not among the rows.
  static constexpr int32_t kMissingParent = -2;

  // The index of the child of `parent` named `name`, or -1.
  int32_t FindChild(int32_t parent, std::string_view name) const;
  // The folder's path, or none when it is not under a root.
  std::optional<std::string> PathOf(int32_t idx) const;
  // The index of the folder at `path` in the environment, or -1; `*rest` is set to
  // the path less its leading and trailing "/".
  int32_t IndexByPath(const uuid::UUID& env_id, std::string_view path,
                      std::string_view* rest) const;

  std::vector<uuid::UUID> ids_;
  std::vector<std::string> names_;
  std::vector<int32_t> parentIdx_;  // -1: a root; kMissingParent: parent unknown
  // The children of folder i are childrenIdx_[childStart_[i] .. childStart_[i+1]),
  // sorted by name.
  std::vector<int32_t> childStart_;
  std::vector<int32_t> childrenIdx_;
  boost::unordered_flat_map<uuid::UUID, int32_t, uuid::Hash> idToIdx_;
  std::unordered_map<uuid::UUID, int32_t, uuid::Hash> rootIdx_;
  std::unordered_map<uuid::UUID, std::string, uuid::Hash> envSlugByID_;
};

}  // namespace kolvarine::secretfolder

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_FOLDER_LOOKUP_H_
