// The secret service's read operations (service.h): one secret by name, the
// secrets of a folder with its import chain, and the secrets that absolute
// references name.

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/secret/service.h"

namespace kolvarine::secret {
namespace {

using errutil::Fail;

// A resolver of import targets over one project's folders: a target outside them
// (another project, a missing path) resolves to nothing.
secretimport::FolderResolver ResolverOver(const secretfolder::FolderLookup& folders) {
  // The lambda holds a reference to `folders`, not a copy, so the lookup must stay alive and in
  // place while the resolver is used. Both callers pass the lookup already stored in their own
  // `result`.
  return [&folders](const uuid::UUID& env_id, std::string_view path) -> std::optional<uuid::UUID> {
    auto folder = folders.GetByPath(env_id, path);
    if (!folder) return std::nullopt;
    return folder->ID;
  };
}

// Takes its arguments by value and moves them on, so callers give up the row and the fields. The
// import members keep their defaults here: ListSecrets fills them in afterwards, while
// GetSecretByName leaves them, even for a secret it found through an import.
ProcessedSecret Processed(Secret secret, DecryptedFields fields, std::string path,
                          std::string environment) {
  ProcessedSecret out;
  out.Secret = std::move(secret);
  out.SecretPath = std::move(path);
  out.Environment = std::move(environment);
  out.RawValue = std::move(fields.RawValue);
  out.Value = std::move(fields.Value);
  out.Comment = std::move(fields.Comment);
  out.Metadata = std::move(fields.Metadata);
  return out;
}

// The folder tree and the environment, or the operation's error.
errutil::Result<std::pair<secretfolder::FolderLookup, uuid::UUID>> FoldersAndEnv(
    SecretFolderService& service, const context::Context& ctx, std::string_view project_id,
    std::string_view environment, std::string_view operation) {
  // The id list is empty because no environment id is known yet: the slug is turned into one
  // below, from the lookup this call returns.
  auto folders = service.LoadFolders(ctx, project_id, {});
  if (!folders) {
    return Fail(
        errutil::DatabaseErr("Failed to load folders").WithErrf(folders.error(), "{}", operation));
  }
  auto env = folders->GetEnvIDBySlug(environment);
  if (!env) return Fail(errutil::NotFound("Environment not found"));
  return std::pair{std::move(*folders), *env};
}

}  // namespace

// The pointers lead into DirectSecrets and ImportedSecrets, so they hold only until either vector
// is changed or destroyed.
std::vector<ProcessedSecret*> ListSecretsResult::AllSecrets() {
  std::vector<ProcessedSecret*> out;
  out.reserve(DirectSecrets.size() + ImportedSecrets.size());
  for (ProcessedSecret& s : DirectSecrets) out.push_back(&s);
  std::unordered_map<uuid::UUID, std::vector<ProcessedSecret*>, uuid::Hash> by_folder;
  for (ProcessedSecret& s : ImportedSecrets) by_folder[s.Secret.FolderID].push_back(&s);
  // With the steps prod:/app, dev:/shared, dev:/app and dev:/app itself listed, the walk finds no
  // group for dev:/app, then adds the dev:/shared group, then the prod:/app group.
  for (auto step = Imports.rbegin(); step != Imports.rend(); ++step) {
    auto group = by_folder.find(step->FolderID);
    // A step has no group when its folder gave no imported secret: it is empty, the filter dropped
    // its rows, or it is a listed folder whose rows went to DirectSecrets.
    if (group == by_folder.end()) continue;
    out.insert(out.end(), group->second.begin(), group->second.end());
    by_folder.erase(group);  // steps of one folder appear once; never list twice
  }
  return out;
}

errutil::Result<GetSecretByNameResult> Service::GetSecretByName(
    const context::Context& ctx, const GetSecretByNameOpts& opts) const {
  constexpr std::string_view kOp = "GetSecretByName";
  KV_ASSIGN_OR_RETURN(auto folders_env,
                      FoldersAndEnv(*deps_.Folders, ctx, opts.ProjectID, opts.Environment, kOp));
  GetSecretByNameResult result;
  result.FolderLookup = std::move(folders_env.first);
  // Bound only after the move above, since `folders_env.first` no longer holds the tree. Every
  // later look-up goes through this reference.
  const secretfolder::FolderLookup& folders = result.FolderLookup;
  auto folder = folders.GetByPath(folders_env.second, opts.SecretPath);
  if (!folder) return Fail(errutil::NotFound("Folder not found"));
  result.FolderID = folder->ID;

  // The cipher pair comes before the search for the secret, so a key failure is reported even when
  // the name does not exist.
  auto pair = deps_.KMS->CreateCipherPairWithProjectDataKey(ctx, opts.ProjectID);
  if (!pair) {
    return Fail(
        errutil::InternalServer("Failed to get decryption key").WithErrf(pair.error(), "{}", kOp));
  }
  result.CipherPair = std::move(*pair);

  // The same type and user go to the import look-ups below, so an empty type finds the shared row
  // even for a user who has a personal one.
  const std::string type = opts.SecretType.empty() ? "shared" : opts.SecretType;
  auto found = FindByKey(ctx, folder->ID, opts.SecretName, type, opts.UserID);
  if (!found) {
    return Fail(errutil::DatabaseErr("Failed to find secret").WithErrf(found.error(), "{}", kOp));
  }
  std::optional<Secret> secret = std::move(*found);
  // The secret is reported under the location as the caller wrote it ("//app/" stays "//app/"),
  // unless an import step replaces both values.
  std::string environment = opts.Environment, path = opts.SecretPath;
  // A failed look-up in the requested folder has already ended the call. Only a clean miss gets
  // here, so the project's imports are not loaded when the folder has the key itself.
  if (!secret && opts.IncludeImports) {
    auto imports = deps_.Imports->LoadProjectImports(ctx, opts.ProjectID);
    if (!imports) {
      return Fail(
          errutil::DatabaseErr("Failed to load imports").WithErrf(imports.error(), "{}", kOp));
    }
    result.Imports = imports->ResolveChain(folder->ID, ResolverOver(folders));
    // The latest step that holds the key wins; a step whose look-up fails is
    // passed over.
    for (auto step = result.Imports.rbegin(); step != result.Imports.rend(); ++step) {
      auto hit = FindByKey(ctx, step->FolderID, opts.SecretName, type, opts.UserID);
      if (!hit || !hit->has_value()) continue;
      // The first `*` opens the Result and the second the optional inside it; the check above has
      // ruled out both a failure and a missing row.
      secret = std::move(**hit);
      environment = folders.GetEnvSlug(step->EnvID).value_or("");
      path = step->Path;
      break;
    }
  }
  if (!secret) return Fail(errutil::NotFound("Secret not found"));
  // Guards direct and imported rows alike. An absent user and an absent owner do not count as a
  // match: if either is missing, the row is refused.
  if (secret->Type == "personal" &&
      (!opts.UserID || !secret->UserID || *secret->UserID != *opts.UserID)) {
    return Fail(errutil::Forbidden("Cannot access personal secret belonging to another user"));
  }

  DecryptedFields fields = DecryptSecretFields(*secret, result.CipherPair, /*hide=*/false);
  // With a single secret asked for, an unreadable value fails the whole call. Comment and metadata
  // errors are only logged, and the secret is still returned.
  if (fields.Errors.ValueErr) {
    return Fail(errutil::InternalServer("Failed to decrypt secret value")
                    .WithErrf(*fields.Errors.ValueErr, "GetSecretByName(secretId={})",
                              secret->ID.String()));
  }
  if (fields.Errors.CommentErr || fields.Errors.MetadataErr) {
    logger_.WarnContext(
        ctx, "non-critical decryption errors",
        {{"secretId", secret->ID.String()},
         {"commentErr", fields.Errors.CommentErr ? &*fields.Errors.CommentErr : nullptr},
         {"metadataErr", fields.Errors.MetadataErr ? &*fields.Errors.MetadataErr : nullptr}});
  }
  // This move has to come last, as the error text and the warning above still read the secret's
  // ID.
  result.Secret =
      Processed(std::move(*secret), std::move(fields), std::move(path), std::move(environment));
  return result;
}

errutil::Result<ListSecretsResult> Service::ListSecrets(const context::Context& ctx,
                                                        const ListSecretsOpts& opts) const {
  constexpr std::string_view kOp = "ListSecrets";
  KV_ASSIGN_OR_RETURN(auto folders_env,
                      FoldersAndEnv(*deps_.Folders, ctx, opts.ProjectID, opts.Environment, kOp));
  ListSecretsResult result;
  result.FolderLookup = std::move(folders_env.first);
  const secretfolder::FolderLookup& folders = result.FolderLookup;

  // The listed folders with the path each is reported under.
  std::vector<std::pair<uuid::UUID, std::string>> listed;
  // A recursive listing reports each folder under its node's own path, a plain one under the path
  // exactly as the caller wrote it.
  if (opts.Recursive) {
    if (auto tree = folders.GetSubTree(folders_env.second, opts.SecretPath)) {
      for (const secretfolder::FolderNode& node : *tree)
        listed.emplace_back(node.ID, node.GetPath());
    }
  } else if (auto folder = folders.GetByPath(folders_env.second, opts.SecretPath)) {
    listed.emplace_back(folder->ID, opts.SecretPath);
  }
  // This counts folders, not secrets: an existing folder without secrets gives an empty result,
  // not this error.
  if (listed.empty()) {
    return Fail(
        errutil::NotFound("Folder not found").WithErrf("ListSecrets: path={}", opts.SecretPath));
  }

  auto imports = deps_.Imports->LoadProjectImports(ctx, opts.ProjectID);
  if (!imports) {
    return Fail(
        errutil::DatabaseErr("Failed to load imports").WithErrf(imports.error(), "{}", kOp));
  }
  const auto resolve = ResolverOver(folders);
  std::unordered_map<uuid::UUID, size_t, uuid::Hash> step_of;  // folder -> its step
  for (const auto& [folder_id, path] : listed) {
    for (secretimport::ResolvedImport& step : imports->ResolveChain(folder_id, resolve)) {
      // The index is taken before the push, so it is the slot where the step lands. A folder
      // reached again, from the same chain or from another listed folder, keeps its first step and
      // adds nothing.
      if (step_of.try_emplace(step.FolderID, result.Imports.size()).second) {
        result.Imports.push_back(std::move(step));
      }
    }
  }

  std::unordered_map<uuid::UUID, size_t, uuid::Hash> listed_at;  // folder -> listed index
  // One query covers the listed folders and the import targets; the rows are told apart afterwards
  // by their FolderID.
  std::vector<uuid::UUID> folder_ids;
  folder_ids.reserve(listed.size() + result.Imports.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    listed_at.try_emplace(listed[i].first, i);
    folder_ids.push_back(listed[i].first);
  }
  for (const auto& step : result.Imports) folder_ids.push_back(step.FolderID);
  // Stays empty when neither tags nor metadata are given. When set, it narrows imported secrets as
  // well as direct ones, because they share the query.
  std::optional<FindByFolderIdsFilter> filter;
  if (!opts.TagSlugs.empty() || !opts.MetadataFilter.empty()) {
    filter.emplace();
    filter->TagSlugs = opts.TagSlugs;
    filter->MetadataFilter = opts.MetadataFilter;
  }
  auto rows = FindByFolderIds(ctx, folder_ids, opts.UserID, filter);
  if (!rows) {
    return Fail(errutil::DatabaseErr("Failed to load secrets").WithErrf(rows.error(), "{}", kOp));
  }

  auto pair = deps_.KMS->CreateCipherPairWithProjectDataKey(ctx, opts.ProjectID);
  if (!pair) {
    return Fail(
        errutil::InternalServer("Failed to get decryption key").WithErrf(pair.error(), "{}", kOp));
  }
  result.CipherPair = std::move(*pair);

  result.DirectSecrets.reserve(rows->size());
  for (Secret& row : *rows) {
    DecryptedFields fields = DecryptSecretFields(row, result.CipherPair, /*hide=*/false);
    // Unlike GetSecretByName, a secret that fails to decrypt stays in the list, so one bad row
    // does not cost the caller the others.
    if (fields.Errors.HasErrors()) {
      logger_.WarnContext(
          ctx, "secret decryption errors (fail-open)",
          {{"secretId", row.ID.String()},
           {"valueErr", fields.Errors.ValueErr ? &*fields.Errors.ValueErr : nullptr}});
    }
    // Listed folders are checked first, so a folder that is both listed and an import target
    // yields direct secrets only, and no row appears in both lists.
    if (auto direct = listed_at.find(row.FolderID); direct != listed_at.end()) {
      result.DirectSecrets.push_back(Processed(std::move(row), std::move(fields),
                                               listed[direct->second].second, opts.Environment));
      continue;
    }
    auto step_at = step_of.find(row.FolderID);
    if (step_at == step_of.end()) continue;
    const secretimport::ResolvedImport& step = result.Imports[step_at->second];
    const std::string slug = folders.GetEnvSlug(step.EnvID).value_or("");
    ProcessedSecret s = Processed(std::move(row), std::move(fields), step.Path, slug);
    s.IsImported = true;
    // This is the folder that holds the import, not the one the row lives in. The index means
    // something only to the `imports` lookup that resolved the step.
    s.ImportFolderID = imports->FolderID(step.ImportIdx);
    s.ImportEnvironment = slug;
    s.ImportPath = step.Path;
    result.ImportedSecrets.push_back(std::move(s));
  }
  return result;
}

// Groups the references by location, loads all their folders with one query, then matches the rows
// to the wanted keys in memory. Failures are not reported: an unknown environment or folder drops
// its references, and a failed query gives an empty list.
std::vector<ProcessedSecret> Service::FetchAbsoluteSecrets(
    const context::Context& ctx, const std::vector<AbsoluteSecretRef>& refs,
    const AbsoluteFetchOpts& opts) const {
  if (refs.empty() || opts.FolderLookup == nullptr || opts.CipherPair == nullptr) return {};
  const secretfolder::FolderLookup& folders = *opts.FolderLookup;
  // The wanted keys by location (environment, path as written), in order.
  struct Location {
    std::string env_slug;
    std::string path;
    uuid::UUID folder;
    std::vector<std::string> keys;
  };
  std::vector<Location> locations;
  std::map<std::pair<uuid::UUID, std::string>, size_t> location_at;
  for (const AbsoluteSecretRef& ref : refs) {
    auto env = folders.GetEnvIDBySlug(ref.Env);
    if (!env) continue;
    // The index is provisional: it is right only if a location is pushed below. "/app" and "/app/"
    // are different map keys, so they become two locations even though they name one folder.
    auto [it, fresh] = location_at.try_emplace({*env, ref.Path}, locations.size());
    if (fresh) {
      auto folder = folders.GetByPath(*env, ref.Path);
      if (!folder) {
        it->second = SIZE_MAX;  // no such folder: the location is dropped
        continue;
      }
      locations.push_back({ref.Env, ref.Path, folder->ID, {}});
    }
    // Later references to a dropped location find the marker here and are skipped without another
    // folder look-up.
    if (it->second != SIZE_MAX) locations[it->second].keys.push_back(ref.Key);
  }
  if (locations.empty()) return {};

  std::vector<uuid::UUID> folder_ids;
  std::unordered_map<uuid::UUID, std::vector<size_t>, uuid::Hash> locations_of;
  for (size_t i = 0; i < locations.size(); ++i) {
    auto& of = locations_of[locations[i].folder];
    // The list is empty only the first time a folder is seen, so each folder is queried once. For
    // "/app" and "/app/", one id is queried and both location indexes are kept.
    if (of.empty()) folder_ids.push_back(locations[i].folder);
    of.push_back(i);
  }
  auto rows = FindByFolderIds(ctx, folder_ids, opts.UserID, std::nullopt);
  if (!rows) return {};

  std::vector<ProcessedSecret> out;
  std::vector<size_t> wanted_at;  // the locations that want the row
  for (Secret& row : *rows) {
    wanted_at.clear();
    for (size_t i : locations_of[row.FolderID]) {
      const Location& at = locations[i];
      // Keys must match exactly, including letter case. A key that was asked for twice at one
      // location still gives the row once.
      if (std::find(at.keys.begin(), at.keys.end(), row.Key) != at.keys.end()) {
        wanted_at.push_back(i);
      }
    }
    for (size_t n = 0; n < wanted_at.size(); ++n) {
      const Location& at = locations[wanted_at[n]];
      // Decrypted anew for each location, because Processed takes the fields away. The row is
      // still whole here: with two locations, the first pass copies it and only the second moves
      // it.
      DecryptedFields fields = DecryptSecretFields(row, *opts.CipherPair, /*hide=*/false);
      if (fields.Errors.HasErrors()) {
        logger_.WarnContext(
            ctx, "absolute ref decryption errors (fail-open)",
            {{"secretId", row.ID.String()},
             {"valueErr", fields.Errors.ValueErr ? &*fields.Errors.ValueErr : nullptr}});
      }
      // The row itself goes to the last location that wants it; others get copies.
      Secret taken = n + 1 == wanted_at.size() ? std::move(row) : row;
      out.push_back(Processed(std::move(taken), std::move(fields), at.path, at.env_slug));
    }
  }
  return out;
}

}  // namespace kolvarine::secret
