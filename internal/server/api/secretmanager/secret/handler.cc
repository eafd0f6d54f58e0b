/*
 * Answers four read routes: one secret by name and a list of a folder's secrets, each in a V4 and
 * a raw V3 form. A route takes the identity from the context, turns its query into a parameter
 * struct and hands it to a worker shared by both versions; the raw V3 routes first resolve the
 * project from an id or slug. The worker gets the caller's permission, reads through the secrets
 * service, checks and hides values, expands references and builds the answer records. Expansion
 * needs real values, so it gets readable secrets only and, in lists, runs before anything is
 * hidden or moved.
 */
#include "internal/server/api/secretmanager/secret/handler.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/secret/expander.h"

namespace kolvarine::secretapi {

// ByNameParams fills every field: SecretPath has been through DerivedPath and SecretType through
// TypeFor before getSecretByName sees them.
struct Handler::getSecretByNameParams {
  std::string ProjectID, Environment, SecretPath, SecretName, SecretType;
  std::optional<uuid::UUID> UserID;
  bool ViewSecretValue = true, ExpandSecretReferences = true, IncludeImports = false;
};

struct Handler::listSecretsParams {
  std::string ProjectID, Environment, SecretPath;
  std::optional<uuid::UUID> UserID;
  bool Recursive = false, ViewSecretValue = true, ExpandSecretReferences = true,
       IncludeImports = false;
  PersonalOverrideMode Mode = PersonalOverrideMode::kKeepAll;
  // None and an empty list mean the same further on: listSecrets turns none into an empty vector.
  std::optional<std::vector<std::string>> TagSlugs;
  std::optional<std::vector<store::MetadataFilter>> MetadataFilter;
};

namespace {

// Data cannot be deduced from the error, so each route names it through its own alias.
template <typename Data>
oapi::HandlerFailure<Data> Failure(errutil::Err err) {
  return {std::move(err), std::nullopt};
}

// The folder path a permission is checked on: the path of the folder that was
// read, which the path as written names only through its non-empty parts.
std::string CanonicalPath(std::string_view path) {
  const size_t start = path.find_first_not_of('/');
  // An empty path, or one made of slashes only, is the root.
  if (start == std::string_view::npos) return "/";
  const size_t end = path.find_last_not_of('/');
  return "/" + std::string(path.substr(start, end - start + 1));
}

// "/" when absent; one trailing "/" removed unless the path is "/".
std::string DerivedPath(const std::optional<std::string>& path) {
  std::string out = path.value_or("/");
  // "/app/" becomes "/app", but "/app//" only becomes "/app/"; a path given as an empty string
  // stays empty.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Only a user actor has personal secrets to look up; for other actors the service is asked with no
// user.
std::optional<uuid::UUID> UserOf(const identity::Identity& id) {
  if (id.Actor == identity::kActorUser) return id.ActorID;
  return std::nullopt;
}

// Machine callers get "shared" whatever type they ask for; others get the type asked for, or
// "shared" when none is given.
std::string TypeFor(const identity::Identity& id, const std::optional<std::string>& type) {
  if (id.Actor == identity::kActorIdentity || id.Actor == identity::kActorService) return "shared";
  return type.value_or("shared");
}

// The result is a view into the caller's text, so that text must outlive it. The casts matter
// because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// callers drop what they don't want. The pieces are views into `s`.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Asks about the environment and path the secret itself carries, not the requested ones, so an
// imported secret is judged by where it lives.
bool CanDescribe(const SecretPermission& p, const store::ProcessedSecret& s) {
  return p.CanDescribeSecret(s.Environment, CanonicalPath(s.SecretPath), s.Secret.Key,
                             s.TagSlugs());
}
bool CanRead(const SecretPermission& p, const store::ProcessedSecret& s) {
  return p.CanReadSecretValue(s.Environment, CanonicalPath(s.SecretPath), s.Secret.Key,
                              s.TagSlugs());
}

// RawValue is left as it was; ValueHidden is what getSecretByName tests before it expands
// references.
void Hide(store::ProcessedSecret& s) {
  s.ValueHidden = true;
  s.Value = std::string(store::kHiddenSecretValue);
}

// The parameters both routes of a kind derive alike from their queries.
template <typename Params, typename Query>
Params ByNameParams(const identity::Identity& id, std::string project_id, std::string env,
                    std::string name, const Query& q, bool imports_by_default) {
  // The routes name Params, because the structs are private to Handler and a free function could
  // not spell them. Query is deduced, so both versions' query types fit while their field names
  // agree.
  Params p;
  p.ProjectID = std::move(project_id);
  p.Environment = std::move(env);
  p.SecretPath = DerivedPath(q.SecretPath);
  p.SecretName = std::move(name);
  p.SecretType = TypeFor(id, q.Type);
  p.UserID = UserOf(id);
  p.ViewSecretValue = q.ViewSecretValue.value_or(true);
  p.ExpandSecretReferences = q.ExpandSecretReferences.value_or(true);
  // The only default that differs by version: V4 routes pass true, raw V3 routes false.
  p.IncludeImports = q.IncludeImports.value_or(imports_by_default);
  return p;
}

template <typename Params, typename Query>
Params ListParams(const identity::Identity& id, std::string project_id, std::string env,
                  const Query& q, bool imports_by_default) {
  // Mode keeps its struct default here; each list route sets its own afterwards.
  Params p;
  p.ProjectID = std::move(project_id);
  p.Environment = std::move(env);
  p.SecretPath = DerivedPath(q.SecretPath);
  p.UserID = UserOf(id);
  p.Recursive = q.Recursive.value_or(false);
  p.ViewSecretValue = q.ViewSecretValue.value_or(true);
  p.ExpandSecretReferences = q.ExpandSecretReferences.value_or(true);
  p.IncludeImports = q.IncludeImports.value_or(imports_by_default);
  p.TagSlugs = ParseTagSlugs(q.TagSlugs);
  p.MetadataFilter = ParseMetadataFilter(q.MetadataFilter);
  return p;
}

}  // namespace

// " backend ,," splits into " backend ", "" and "", which trim down to the single slug "backend".
// Returning none for a text of blanks makes it count as no filter rather than one that matches
// nothing.
std::optional<std::vector<std::string>> ParseTagSlugs(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::string> slugs;
  for (std::string_view piece : Split(*text, ',')) {
    piece = Trim(piece);
    if (!piece.empty()) slugs.emplace_back(piece);
  }
  if (slugs.empty()) return std::nullopt;
  return slugs;
}

// Groups are separated by "|" and the parts of a group by ",". "key=tier,value=gold" fills Key
// with "tier" and Value with "gold" and gives one filter.
std::optional<std::vector<store::MetadataFilter>> ParseMetadataFilter(
    const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<store::MetadataFilter> filters;
  for (std::string_view group : Split(*text, '|')) {
    store::MetadataFilter filter;
    for (std::string_view part : Split(group, ',')) {
      // Cut at the first "=", so "value=a=b" keeps "a=b" as its value. A part without "=" is
      // ignored, not an error.
      const size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      std::string name(Trim(part.substr(0, eq)));
      // Only the name is lowercased; the case of a value is kept.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      const std::string_view value = Trim(part.substr(eq + 1));
      // Other names are ignored, and when a name is repeated within a group the last one wins.
      if (name == "key") filter.Key = std::string(value);
      if (name == "value") filter.Value = std::string(value);
    }
    if (!filter.Key.empty() && !filter.Value.empty()) filters.push_back(std::move(filter));
  }
  if (filters.empty()) return std::nullopt;
  return filters;
}

std::shared_ptr<Handler> NewHandler(HandlerDeps deps) {
  deps.Logger = deps.Logger.With({{"handler", "secrets"}});
  // The constructor is private, so std::make_shared could not call it; this function is a friend.
  return std::shared_ptr<Handler>(new Handler(std::move(deps)));
}

// Both workers call this first, so a caller who gets no permission for the project is turned away
// before any secret is read.
errutil::Result<std::shared_ptr<const SecretPermission>> Handler::Permission(
    const context::Context& ctx, const identity::Identity& id, const std::string& project_id) {
  return deps_.Permission->GetProjectPermission(
      ctx, GetProjectPermissionArgs{.Actor = id.Actor,
                                    .ActorID = id.ActorID,
                                    .ProjectID = project_id,
                                    .ActorAuthMethod = id.AuthMethod,
                                    .ActorOrgID = id.OrgID,
                                    .ActionProjectType = "secret-manager"});
}

// Works through pointers: expanded values land in the callers' own secrets, so their containers
// must not grow or be reordered meanwhile. References that the candidates cannot answer go to the
// absolute fetch, with the same project and user as the request.
errutil::Status Handler::Expand(const context::Context& ctx, const SecretPermission& permission,
                                std::vector<store::ProcessedSecret*> candidates,
                                const std::string& project_id,
                                const secretfolder::FolderLookup& folders,
                                const kms::CipherPair& pair,
                                const std::optional<uuid::UUID>& user_id) {
  // The same canonical path as in CanRead, so a secret reached by reference falls under the same
  // rules as one asked for directly.
  store::ReadableTest readable = [&permission](std::string_view env, std::string_view path,
                                               std::string_view key,
                                               const std::vector<std::string>& tags) {
    return permission.CanReadSecretValue(env, CanonicalPath(path), key, tags);
  };
  store::AbsoluteFetch fetch = [&](const std::vector<store::AbsoluteSecretRef>& refs) {
    store::AbsoluteFetchOpts opts;
    opts.ProjectID = project_id;
    // Folders and cipher pair are passed as pointers into the caller's read result, which has to
    // stay alive until expansion is done.
    opts.FolderLookup = &folders;
    opts.CipherPair = &pair;
    opts.UserID = user_id;
    return deps_.Secrets->FetchAbsoluteSecrets(ctx, refs, opts);
  };
  store::SecretExpander expander(std::move(candidates), readable, fetch);
  KV_RETURN_IF_ERROR(expander.Expand());
  // One denied reference fails the whole request instead of leaving a gap in a value. The joined
  // names are attached through WithErrf, apart from the message itself.
  if (expander.HasDeniedRefs()) {
    std::string denied;
    for (const std::string& ref : expander.DeniedRefs()) {
      if (!denied.empty()) denied += ", ";
      denied += ref;
    }
    return errutil::Fail(errutil::Forbidden("Permission denied for secret reference expansion")
                             .WithErrf("denied refs: {}", denied));
  }
  return {};
}

// ---- read by name

oapi::HandlerResult<GetSecretByNameV4ResponseData> Handler::GetSecretByNameV4(
    const context::Context& ctx, const GetSecretByNameV4ServiceRequestOptions& o) {
  using Data = GetSecretByNameV4ResponseData;
  const GetSecretByNameV4Query& q = o.Query;
  deps_.Logger.InfoContext(ctx, "getting secret by name v4",
                           {{"projectId", q.ProjectID},
                            {"environment", q.Environment},
                            {"secretPath", q.SecretPath.value_or("/")},
                            {"secretName", o.PathParams.SecretName}});
  // The result holds a pointer to the identity, hence the double dereference further down.
  auto id = identity::IdentityFromContext(ctx);
  if (!id) return std::unexpected(Failure<Data>(id.error()));
  const getSecretByNameParams p = ByNameParams<getSecretByNameParams>(
      **id, q.ProjectID, q.Environment, o.PathParams.SecretName, q, /*imports_by_default=*/true);
  auto secret = getSecretByName(ctx, **id, p);
  if (!secret) return std::unexpected(Failure<Data>(secret.error()));
  return NewGetSecretByNameV4ResponseData({std::move(*secret)});
}

oapi::HandlerResult<GetSecretByNameRawV3ResponseData> Handler::GetSecretByNameRawV3(
    const context::Context& ctx, const GetSecretByNameRawV3ServiceRequestOptions& o) {
  using Data = GetSecretByNameRawV3ResponseData;
  const GetSecretByNameRawV3Query& q = o.Query;
  auto id = identity::IdentityFromContext(ctx);
  if (!id) return std::unexpected(Failure<Data>(id.error()));
  // Resolved before the environment is looked at, so an unknown project is reported even when the
  // environment is missing too.
  auto project_id =
      deps_.Project->ResolveProjectID(ctx, (*id)->OrgID, q.WorkspaceID, q.WorkspaceSlug);
  if (!project_id) return std::unexpected(Failure<Data>(project_id.error()));
  deps_.Logger.InfoContext(ctx, "getting secret by name raw v3",
                           {{"secretName", o.PathParams.SecretName},
                            {"projectId", *project_id},
                            {"environment", q.Environment.value_or("")}});
  if (!q.Environment) {
    return std::unexpected(Failure<Data>(errutil::BadRequest("Environment is required")));
  }
  const getSecretByNameParams p = ByNameParams<getSecretByNameParams>(
      **id, *project_id, *q.Environment, o.PathParams.SecretName, q, /*imports_by_default=*/false);
  auto secret = getSecretByName(ctx, **id, p);
  if (!secret) return std::unexpected(Failure<Data>(secret.error()));
  return NewGetSecretByNameRawV3ResponseData({std::move(*secret)});
}

// Reads the secret, checks describe and then read, and expands references against the secrets of
// its folder and import chain. Expansion is skipped when the value is hidden or empty.
errutil::Result<SecretRaw> Handler::getSecretByName(const context::Context& ctx,
                                                    const identity::Identity& id,
                                                    const getSecretByNameParams& p) {
  KV_ASSIGN_OR_RETURN(auto permission, Permission(ctx, id, p.ProjectID));
  store::GetSecretByNameOpts opts;
  opts.ProjectID = p.ProjectID;
  opts.Environment = p.Environment;
  opts.SecretPath = p.SecretPath;
  opts.SecretName = p.SecretName;
  opts.SecretType = p.SecretType;
  opts.UserID = p.UserID;
  opts.IncludeImports = p.IncludeImports;
  KV_ASSIGN_OR_RETURN(auto result, deps_.Secrets->GetSecretByName(ctx, opts));
  store::ProcessedSecret& s = result.Secret;

  // Comes before the read check, so a caller who may do neither gets this message and no hint
  // about the value.
  if (!CanDescribe(*permission, s)) {
    return errutil::Fail(errutil::Forbidden("Permission denied to access this secret"));
  }
  const bool can_read = CanRead(*permission, s);
  // Asking for a value one may not read is refused, not answered with a placeholder; the
  // placeholder is only for callers who asked for no value.
  if (p.ViewSecretValue && !can_read) return errutil::Fail(errutil::Forbidden("Read value denied"));
  if (!p.ViewSecretValue) Hide(s);

  if (p.ExpandSecretReferences && !s.ValueHidden && !s.RawValue.empty()) {
    std::vector<secretimport::ResolvedImport> chain = result.Imports;
    // The read may already have brought the import chain; otherwise it is worked out here,
    // starting from the folder the secret was found in.
    if (chain.empty()) {
      // A failure here does not fail the request: the chain stays empty and only the secret's own
      // folder supplies candidates.
      if (auto imports = deps_.Secrets->LoadProjectImports(ctx, p.ProjectID)) {
        const secretfolder::FolderLookup& folders = result.FolderLookup;
        chain = imports->ResolveChain(
            result.FolderID,
            [&folders](const uuid::UUID& env, std::string_view path) -> std::optional<uuid::UUID> {
              auto folder = folders.GetByPath(env, path);
              if (!folder) return std::nullopt;
              return folder->ID;
            });
      }
    }
    std::vector<uuid::UUID> folder_ids = {result.FolderID};
    for (const auto& step : chain) folder_ids.push_back(step.FolderID);

    // The requested secret first, then the readable secrets of its folder and of
    // the chain's folders, in the order they come back.
    std::vector<store::ProcessedSecret> others;
    // Likewise tolerated: without rows, the requested secret is the only candidate.
    if (auto rows = deps_.Secrets->FindByFolderIds(ctx, folder_ids, p.UserID, std::nullopt)) {
      others.reserve(rows->size());
      for (store::Secret& row : *rows) {
        // The requested secret comes back among the rows of its own folder and must not become a
        // candidate twice.
        if (row.ID == s.Secret.ID) continue;
        std::string env, path;
        // Rows carry only a folder ID, while permissions need environment and path: they come from
        // the requested secret for its own folder, and from the chain step for an imported one.
        if (row.FolderID == result.FolderID) {
          env = s.Environment;
          path = s.SecretPath;
        } else {
          auto step = std::find_if(chain.begin(), chain.end(),
                                   [&](const auto& c) { return c.FolderID == row.FolderID; });
          if (step == chain.end()) continue;
          env = result.FolderLookup.GetEnvSlug(step->EnvID).value_or("");
          path = step->Path;
        }
        store::ProcessedSecret candidate;
        candidate.Environment = std::move(env);
        candidate.SecretPath = std::move(path);
        candidate.Secret = std::move(row);
        // Checked before decryption, so an unreadable secret is never decrypted here. A reference
        // to it then counts as unknown: "${DB_HOST}:5432" becomes ":5432".
        if (!CanRead(*permission, candidate)) continue;
        store::DecryptedFields fields =
            store::DecryptSecretFields(candidate.Secret, result.CipherPair, /*hide=*/false);
        candidate.RawValue = std::move(fields.RawValue);
        candidate.Value = std::move(fields.Value);
        candidate.Comment = std::move(fields.Comment);
        candidate.Metadata = std::move(fields.Metadata);
        others.push_back(std::move(candidate));
      }
    }
    // Pointers are taken only now that `others` has stopped growing; a reallocation would leave
    // them dangling.
    std::vector<store::ProcessedSecret*> candidates = {&s};
    for (auto& other : others) candidates.push_back(&other);
    KV_RETURN_IF_ERROR(Expand(ctx, *permission, std::move(candidates), p.ProjectID,
                              result.FolderLookup, result.CipherPair, p.UserID));
  }
  return BuildSecretRaw(std::move(s), p.ProjectID);
}

// ---- lists

oapi::HandlerResult<ListSecretsV4ResponseData> Handler::ListSecretsV4(
    const context::Context& ctx, const ListSecretsV4ServiceRequestOptions& o) {
  using Data = ListSecretsV4ResponseData;
  const ListSecretsV4Query& q = o.Query;
  deps_.Logger.InfoContext(ctx, "listing secrets v4",
                           {{"projectId", q.ProjectID},
                            {"environment", q.Environment},
                            {"secretPath", q.SecretPath.value_or("/")}});
  auto id = identity::IdentityFromContext(ctx);
  if (!id) return std::unexpected(Failure<Data>(id.error()));
  listSecretsParams p = ListParams<listSecretsParams>(**id, q.ProjectID, q.Environment, q,
                                                      /*imports_by_default=*/true);
  // An absent flag counts as false, which leaves shared secrets only.
  p.Mode = q.IncludePersonalOverrides.value_or(false) ? PersonalOverrideMode::kMergeOverrides
                                                      : PersonalOverrideMode::kSharedOnly;
  auto answer = listSecrets(ctx, **id, p);
  if (!answer) return std::unexpected(Failure<Data>(answer.error()));
  return NewListSecretsV4ResponseData(std::move(*answer));
}

oapi::HandlerResult<ListSecretsRawV3ResponseData> Handler::ListSecretsRawV3(
    const context::Context& ctx, const ListSecretsRawV3ServiceRequestOptions& o) {
  using Data = ListSecretsRawV3ResponseData;
  const ListSecretsRawV3Query& q = o.Query;
  auto id = identity::IdentityFromContext(ctx);
  if (!id) return std::unexpected(Failure<Data>(id.error()));
  auto project_id =
      deps_.Project->ResolveProjectID(ctx, (*id)->OrgID, q.WorkspaceID, q.WorkspaceSlug);
  if (!project_id) return std::unexpected(Failure<Data>(project_id.error()));
  deps_.Logger.InfoContext(ctx, "listing secrets raw v3",
                           {{"projectId", *project_id},
                            {"environment", q.Environment.value_or("")},
                            {"secretPath", q.SecretPath.value_or("/")}});
  if (!q.Environment) {
    return std::unexpected(Failure<Data>(errutil::BadRequest("Environment is required")));
  }
  listSecretsParams p = ListParams<listSecretsParams>(**id, *project_id, *q.Environment, q,
                                                      /*imports_by_default=*/false);
  // Nothing is merged for V3, so a key can be listed twice, once shared and once personal.
  p.Mode = PersonalOverrideMode::kKeepAll;
  auto answer = listSecrets(ctx, **id, p);
  if (!answer) return std::unexpected(Failure<Data>(answer.error()));
  return NewListSecretsRawV3ResponseData(std::move(*answer));
}

namespace {

// The secrets the caller may see, in order; values hidden where only describing
// is allowed or no value was asked for.
// `readable` answers CanReadSecretValue of a secret of `list` (asked once per
// secret, for expansion already).
std::vector<store::ProcessedSecret> FilterByPermission(
    std::vector<store::ProcessedSecret> list, const SecretPermission& permission,
    const std::function<bool(const store::ProcessedSecret&)>& readable, bool recursive, bool view,
    std::string_view requested_path) {
  const std::string requested = CanonicalPath(requested_path);
  // Kept secrets close up in place: each is asked about where it was listed
  // (`readable` knows it by its address), and only what follows a dropped one moves.
  size_t kept = 0;
  for (store::ProcessedSecret& s : list) {
    if (!CanDescribe(permission, s)) continue;
    const bool can_read = readable(s);
    // Below the requested folder an unreadable secret is left out, not hidden.
    if (recursive && view && CanonicalPath(s.SecretPath) != requested && !can_read) continue;
    // Has to come before the move below, so that the flag and placeholder travel with the secret.
    if (!view || !can_read) Hide(s);
    // Until a secret is dropped, each one is already in its place, and moving it onto itself could
    // empty it.
    if (&list[kept] != &s) list[kept] = std::move(s);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  return list;
}

std::vector<store::ProcessedSecret> ApplyPersonalOverrides(std::vector<store::ProcessedSecret> list,
                                                           Handler::PersonalOverrideMode mode) {
  using Mode = Handler::PersonalOverrideMode;
  if (mode == Mode::kKeepAll) return list;
  if (mode == Mode::kSharedOnly) {
    std::erase_if(list, [](const store::ProcessedSecret& s) { return s.Secret.Type != "shared"; });
    return list;
  }
  std::vector<store::ProcessedSecret> kept;
  // One secret per key and folder: the first personal one, else the first.
  std::unordered_map<std::string, size_t> group;  // key-folder -> index in kept
  for (auto& s : list) {
    // The folder is part of the key, so secrets of the same name in different folders of a
    // recursive list stay apart.
    const std::string key = s.Secret.Key + "-" + s.Secret.FolderID.String();
    // kept.size() is the index the push_back below is about to fill. A shared API_KEY stored at 0
    // is replaced at 0 by the first personal one; a second personal one is dropped.
    auto [it, fresh] = group.try_emplace(key, kept.size());
    if (fresh) {
      kept.push_back(std::move(s));
    } else if (s.Secret.Type == "personal" && kept[it->second].Secret.Type != "personal") {
      kept[it->second] = std::move(s);
    }
  }
  // Keys compare by byte, so capitals come before small letters. The stable sort leaves equal keys
  // from different folders in the order listed.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.Secret.Key < b.Secret.Key; });
  return kept;
}

}  // namespace

// Reads direct and imported secrets together, expands references, then filters both lists alike
// and applies the personal override mode to each. Imported secrets are finally sorted under the
// direct imports they belong to.
errutil::Result<ListSecretsResponse> Handler::listSecrets(const context::Context& ctx,
                                                          const identity::Identity& id,
                                                          const listSecretsParams& p) {
  KV_ASSIGN_OR_RETURN(auto permission, Permission(ctx, id, p.ProjectID));
  store::ListSecretsOpts opts;
  opts.ProjectID = p.ProjectID;
  opts.Environment = p.Environment;
  opts.SecretPath = p.SecretPath;
  opts.UserID = p.UserID;
  opts.Recursive = p.Recursive;
  opts.TagSlugs = p.TagSlugs.value_or(std::vector<std::string>{});
  opts.MetadataFilter = p.MetadataFilter.value_or(std::vector<store::MetadataFilter>{});
  KV_ASSIGN_OR_RETURN(auto result, deps_.Secrets->ListSecrets(ctx, opts));

  // Whether each secret's value may be read, asked once: expansion and the
  // filter both need it. Moving the lists keeps the secrets where they are.
  std::unordered_map<const store::ProcessedSecret*, bool> can_read;
  auto readable = [&](const store::ProcessedSecret& s) {
    // Keyed by address, so an answer holds only while its secret stays put. Moving a whole vector
    // hands over its buffer and is fine; copying it would make these answers useless.
    auto [it, fresh] = can_read.try_emplace(&s, false);
    if (fresh) it->second = CanRead(*permission, s);
    return it->second;
  };
  // Must precede the filter, which overwrites values with the placeholder and shifts secrets
  // along, so that the candidate pointers would no longer fit.
  if (p.ExpandSecretReferences) {
    std::vector<store::ProcessedSecret*> candidates;
    for (store::ProcessedSecret* s : result.AllSecrets()) {
      if (readable(*s)) candidates.push_back(s);
    }
    KV_RETURN_IF_ERROR(Expand(ctx, *permission, std::move(candidates), p.ProjectID,
                              result.FolderLookup, result.CipherPair, p.UserID));
  }

  auto direct = ApplyPersonalOverrides(
      FilterByPermission(std::move(result.DirectSecrets), *permission, readable, p.Recursive,
                         p.ViewSecretValue, p.SecretPath),
      p.Mode);
  auto imported = ApplyPersonalOverrides(
      FilterByPermission(std::move(result.ImportedSecrets), *permission, readable, p.Recursive,
                         p.ViewSecretValue, p.SecretPath),
      p.Mode);

  ListSecretsResponse answer;
  answer.secrets.reserve(direct.size());
  for (auto& s : direct) answer.secrets.push_back(BuildSecretRaw(std::move(s), p.ProjectID));
  // Without imports the answer ends here and the imported secrets are dropped.
  if (!p.IncludeImports) return answer;

  // One entry per direct import, in chain order; the secrets of nested imports
  // go under the direct import through which they were reached.
  std::map<std::string, std::vector<store::ProcessedSecret*>> groups;
  // The key is environment and path, such as "prod:/app", and is rebuilt from each chain step
  // below. The pointers stay valid because `imported` is not changed again.
  for (auto& s : imported) groups[s.ImportEnvironment + ":" + s.ImportPath].push_back(&s);
  for (const secretimport::ResolvedImport& step : result.Imports) {
    const std::string slug = result.FolderLookup.GetEnvSlug(step.EnvID).value_or("");
    // Depth 0 marks a direct import. Its entry is added before any secrets are looked up, so an
    // import left without visible secrets still appears.
    if (step.Depth == 0) {
      SecretImport entry;
      entry.secretPath = step.Path;
      entry.environment = slug;
      entry.folderId = step.FolderID.String();
      answer.imports.push_back(std::move(entry));
    }
    // A nested step needs a direct import before it to go under.
    if (answer.imports.empty()) continue;
    // Steps are of distinct folders, so a group is taken once: its secrets move.
    auto group = groups.find(slug + ":" + step.Path);
    if (group == groups.end()) continue;
    for (store::ProcessedSecret* s : group->second) {
      // back() is the latest direct import: with steps A (depth 0), B (depth 1), C (depth 0), the
      // secrets of A and B go under A and those of C under C.
      answer.imports.back().secrets.push_back(BuildImportSecretRaw(std::move(*s), p.ProjectID));
    }
    groups.erase(group);
  }
  return answer;
}

}  // namespace kolvarine::secretapi
