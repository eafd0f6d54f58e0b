/*
 * Turns a project's folder rows into parallel arrays that share one index per folder, with hash
 * maps leading from folder and environment ids to those indexes. Questions by path start at the
 * environment's root and walk down, one FindChild per part; questions by id walk up the parents in
 * PathOf. The constructor does all the writing, in passes that depend on each other: ids, then
 * parents, then child ranges, then sorting.
 */
#include "internal/services/secretmanager/secretfolder/folder_lookup.h"

#include <algorithm>
#include <utility>

namespace kolvarine::secretfolder {
namespace {

// `path` less every leading and trailing "/".
std::string_view TrimSlashes(std::string_view path) {
  // For "//a/b/" start is 2 and end is 4, so three characters, "a/b", remain. The result is a view
  // into the caller's text, not a copy.
  size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) return {};
  size_t end = path.find_last_not_of('/');
  return path.substr(start, end - start + 1);
}

// The root's path is already "/", so only longer parents get a separator: "/" and "app" give
// "/app", then "/app" and "api" give "/app/api".
std::string ChildPath(const std::string& parent, std::string_view name) {
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out = parent;
  if (out.size() > 1) out += '/';
  out += name;
  return out;
}

}  // namespace

FolderLookup::FolderLookup(std::vector<folderRow> rows) {
  const size_t n = rows.size();
  ids_.resize(n);
  names_.resize(n);
  parentIdx_.assign(n, -1);
  childStart_.assign(n + 1, 0);
  idToIdx_.reserve(n);
  // Every id is entered before any parent is looked up, so a child's row may come before its
  // parent's. If an id occurs twice, the later row's index stays in the map.
  for (size_t i = 0; i < n; ++i) idToIdx_[rows[i].ID] = static_cast<int32_t>(i);

  for (size_t i = 0; i < n; ++i) {
    folderRow& row = rows[i];
    ids_[i] = row.ID;
    names_[i] = std::move(row.Name);
    if (row.ParentID) {
      auto parent = idToIdx_.find(*row.ParentID);
      parentIdx_[i] = parent == idToIdx_.end() ? kMissingParent : parent->second;
    } else {
      // A later root of the same environment replaces an earlier one.
      rootIdx_[row.EnvID] = static_cast<int32_t>(i);
      envSlugByID_[row.EnvID] = std::move(row.EnvSlug);
    }
  }

  // Counts go one slot past the parent, so that the running sum turns them into start offsets.
  // With root 0 and its children 1 and 2, the counts 0,2,0,0 become 0,2,2,2: the root owns entries
  // 0 to 1, the others none.
  for (size_t i = 0; i < n; ++i) {
    if (parentIdx_[i] >= 0) ++childStart_[parentIdx_[i] + 1];
  }
  for (size_t i = 0; i < n; ++i) childStart_[i + 1] += childStart_[i];
  childrenIdx_.resize(childStart_[n]);
  // A separate copy serves as the write positions, since childStart_ itself must keep the starts.
  std::vector<int32_t> next(childStart_.begin(), childStart_.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    if (parentIdx_[i] >= 0) childrenIdx_[next[parentIdx_[i]]++] = static_cast<int32_t>(i);
  }
  // FindChild's binary search relies on this order, so both must compare names the same way, byte
  // by byte.
  auto by_name = [this](int32_t a, int32_t b) { return names_[a] < names_[b]; };
  for (size_t i = 0; i < n; ++i) {
    if (childStart_[i + 1] - childStart_[i] > 1) {
      std::sort(childrenIdx_.begin() + childStart_[i], childrenIdx_.begin() + childStart_[i + 1],
                by_name);
    }
  }
}

int32_t FolderLookup::FindChild(int32_t parent, std::string_view name) const {
  auto first = childrenIdx_.begin() + childStart_[parent];
  auto last = childrenIdx_.begin() + childStart_[parent + 1];
  auto it = std::lower_bound(first, last, name, [this](int32_t idx, std::string_view wanted) {
    return std::string_view(names_[idx]) < wanted;
  });
  return it != last && names_[*it] == name ? *it : -1;
}

int32_t FolderLookup::IndexByPath(const uuid::UUID& env_id, std::string_view path,
                                  std::string_view* rest_out) const {
  auto root = rootIdx_.find(env_id);
  // Here `*rest_out` stays unset, so callers check the index before they read it.
  if (root == rootIdx_.end()) return -1;
  std::string_view rest = TrimSlashes(path);
  *rest_out = rest;
  int32_t current = root->second;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // In "app//api" the part after "app" is empty, and the walk ends there.
    if (part.empty()) return -1;
    current = FindChild(current, part);
    if (current < 0) return -1;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return current;
}

std::optional<std::string> FolderLookup::PathOf(int32_t idx) const {
  if (idx < 0 || static_cast<size_t>(idx) >= ids_.size()) return std::nullopt;
  // Walk up to the root; more steps than folders means the parents run in a circle.
  std::vector<int32_t> chain;
  int32_t current = idx;
  size_t total = 0;
  while (parentIdx_[current] != -1) {
    if (parentIdx_[current] == kMissingParent || chain.size() >= ids_.size()) return std::nullopt;
    chain.push_back(current);
    total += names_[current].size() + 1;
    current = parentIdx_[current];
  }
  // No step was taken, so this is a root; its own name is never part of a path.
  if (chain.empty()) return "/";
  std::string path;
  path.reserve(total);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += '/';
    path += names_[*it];
  }
  return path;
}

std::optional<FolderNode> FolderLookup::GetByPath(const uuid::UUID& env_id,
                                                  std::string_view path) const {
  std::string_view rest;
  int32_t idx = IndexByPath(env_id, path, &rest);
  if (idx < 0) return std::nullopt;
  // Every part matched a name exactly, so the parts are the tree's own path.
  std::string normalised = "/";
  normalised += rest;
  return FolderNode(ids_[idx], names_[idx], std::move(normalised));
}

std::optional<FolderNode> FolderLookup::GetByID(const uuid::UUID& folder_id) const {
  auto it = idToIdx_.find(folder_id);
  if (it == idToIdx_.end()) return std::nullopt;
  auto path = PathOf(it->second);
  if (!path) return std::nullopt;
  return FolderNode(ids_[it->second], names_[it->second], std::move(*path));
}

std::optional<std::string> FolderLookup::GetPathByID(const uuid::UUID& folder_id) const {
  auto it = idToIdx_.find(folder_id);
  if (it == idToIdx_.end()) return std::nullopt;
  return PathOf(it->second);
}

std::optional<std::vector<FolderNode>> FolderLookup::GetSubTree(const uuid::UUID& env_id,
                                                                std::string_view path) const {
  std::string_view rest;
  int32_t start = IndexByPath(env_id, path, &rest);
  if (start < 0) return std::nullopt;
  std::vector<FolderNode> out;
  // Each folder has one parent, so the walk from a root meets every folder below
  // it exactly once.
  std::vector<std::pair<int32_t, std::string>> stack;
  stack.emplace_back(start, "/" + std::string(rest));
  while (!stack.empty() && out.size() < ids_.size()) {
    auto [idx, folder_path] = std::move(stack.back());
    stack.pop_back();
    // Pushed in reverse so that the first name is popped first: for API and api, api goes in first
    // and API comes out first. The counter must be signed, as it ends at -1 when the range starts
    // at 0.
    for (int32_t c = childStart_[idx + 1] - 1; c >= childStart_[idx]; --c) {
      int32_t child = childrenIdx_[c];
      stack.emplace_back(child, ChildPath(folder_path, names_[child]));
    }
    out.emplace_back(ids_[idx], names_[idx], std::move(folder_path));
  }
  return out;
}

std::optional<std::string> FolderLookup::GetEnvSlug(const uuid::UUID& env_id) const {
  auto it = envSlugByID_.find(env_id);
  if (it == envSlugByID_.end()) return std::nullopt;
  return it->second;
}

// Scans every known environment. If two share a slug, which one is returned is not fixed, because
// the map has no order.
std::optional<uuid::UUID> FolderLookup::GetEnvIDBySlug(std::string_view slug) const {
  for (const auto& [env, env_slug] : envSlugByID_) {
    if (env_slug == slug) return env;
  }
  return std::nullopt;
}

}  // namespace kolvarine::secretfolder
