/*
 * Defines what passes between the HTTP adapter and the service. The adapter fills an options
 * record per route, holding the query values, the path values where the route has a name, and a
 * pointer back to the request; the service takes it and returns a result wrapping that route's
 * response data. Required values are plain strings in which empty means missing, and the rest are
 * optionals, so "not sent" stays distinct from false or 0. The New...ResponseData helpers wrap a
 * body for a service method to return.
 */
#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_API_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_API_H_

// The request records and the service interface of the four secret-read routes:
//   GET /api/v4/secrets                     ListSecretsV4
//   GET /api/v4/secrets/{secretName}        GetSecretByNameV4
//   GET /api/v3/secrets/raw                 ListSecretsRawV3
//   GET /api/v3/secrets/raw/{secretName}    GetSecretByNameRawV3
// A query parameter given with an empty value counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "internal/libs/context/context.h"
#include "internal/server/api/oapi/answer.h"
#include "internal/server/api/secretmanager/secret/records.h"
#include "internal/server/http.h"

namespace kolvarine::secretapi {

using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;

struct ListSecretsV4Query {
  std::string ProjectID;    // required
  std::string Environment;  // required
  OptText SecretPath;
  // The binder fills in no defaults: nullopt means the client sent nothing, and whoever reads the
  // record decides what that stands for.
  OptBool ViewSecretValue, ExpandSecretReferences, Recursive, IncludePersonalOverrides,
      IncludeImports;
  // Unsplit text as sent, so "x,y" is still one string at this stage.
  OptText TagSlugs, MetadataFilter;
};
struct ListSecretsV4ServiceRequestOptions {
  ListSecretsV4Query Query;
  // Not owned, and valid only while the request is being handled. A copy of the record that is
  // kept longer must not follow it.
  const server::Request* RawRequest = nullptr;
};

// "shared" or "personal".
using GetSecretByNameV4QueryType = std::string;
using GetSecretByNameRawV3QueryType = std::string;

struct GetSecretByNameV4Path {
  // Binding rejects an empty name, so a service called through the adapter can rely on at least
  // one character.
  std::string SecretName;  // required, min=1
};
struct GetSecretByNameV4Query {
  std::string ProjectID;    // required
  std::string Environment;  // required
  OptText SecretPath;
  std::optional<int64_t> Version;  // accepted, not used
  // The type is an alias of std::string and restricts nothing by itself. The limit to two values
  // comes from the adapter's validation, so code that fills this record in another way has to
  // check it.
  std::optional<GetSecretByNameV4QueryType> Type;
  OptBool ViewSecretValue, ExpandSecretReferences, IncludeImports;
};
struct GetSecretByNameV4ServiceRequestOptions {
  GetSecretByNameV4Path PathParams;
  GetSecretByNameV4Query Query;
  const server::Request* RawRequest = nullptr;
};

struct ListSecretsRawV3Query {
  // Nothing is required on the V3 list route: all four can be absent at once, and the service must
  // be ready for that.
  OptText WorkspaceID, WorkspaceSlug, Environment, SecretPath;
  OptBool ViewSecretValue, ExpandSecretReferences, Recursive, IncludeImports;
  OptText TagSlugs, MetadataFilter;
};
struct ListSecretsRawV3ServiceRequestOptions {
  ListSecretsRawV3Query Query;
  const server::Request* RawRequest = nullptr;
};

struct GetSecretByNameRawV3Path {
  std::string SecretName;  // required, min=1
};
struct GetSecretByNameRawV3Query {
  // Optional as on the V3 list route. Binding checks only the secret name and Type here.
  OptText WorkspaceID, WorkspaceSlug, Environment, SecretPath;
  std::optional<int64_t> Version;  // accepted, not used
  std::optional<GetSecretByNameRawV3QueryType> Type;
  OptBool ViewSecretValue, ExpandSecretReferences, IncludeImports;
};
struct GetSecretByNameRawV3ServiceRequestOptions {
  GetSecretByNameRawV3Path PathParams;
  GetSecretByNameRawV3Query Query;
  const server::Request* RawRequest = nullptr;
};

using ListSecretsV4ResponseData = oapi::ResponseData<ListSecretsV4Response>;
using GetSecretByNameV4ResponseData = oapi::ResponseData<GetSecretByNameV4Response>;
using ListSecretsRawV3ResponseData = oapi::ResponseData<ListSecretsRawV3Response>;
using GetSecretByNameRawV3ResponseData = oapi::ResponseData<GetSecretByNameRawV3Response>;

// Moves the body in and leaves the other two members empty and 0. An answer built this way goes
// out with the 200 that the adapter passes to oapi::WriteResult.
inline ListSecretsV4ResponseData NewListSecretsV4ResponseData(ListSecretsV4Response body) {
  return {std::move(body), {}, 0};
}
inline GetSecretByNameV4ResponseData NewGetSecretByNameV4ResponseData(
    GetSecretByNameV4Response body) {
  return {std::move(body), {}, 0};
}
inline ListSecretsRawV3ResponseData NewListSecretsRawV3ResponseData(ListSecretsRawV3Response body) {
  return {std::move(body), {}, 0};
}
inline GetSecretByNameRawV3ResponseData NewGetSecretByNameRawV3ResponseData(
    GetSecretByNameRawV3Response body) {
  return {std::move(body), {}, 0};
}

// The operations' error-response records (see oapi::ErrorResponse).
using ListSecretsV4ErrorResponse = oapi::ErrorResponse;
using GetSecretByNameV4ErrorResponse = oapi::ErrorResponse;
using ListSecretsRawV3ErrorResponse = oapi::ErrorResponse;
using GetSecretByNameRawV3ErrorResponse = oapi::ErrorResponse;

// One instance serves all requests of an adapter, and the route functions may run on several
// threads at once, so an implementation has to guard any state it changes.
class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  // A failure is returned in the result and keeps its own status in the answer; a forbidden error,
  // for example, is sent as 403.
  virtual oapi::HandlerResult<GetSecretByNameRawV3ResponseData> GetSecretByNameRawV3(
      const context::Context& ctx, const GetSecretByNameRawV3ServiceRequestOptions& options) = 0;
  virtual oapi::HandlerResult<GetSecretByNameV4ResponseData> GetSecretByNameV4(
      const context::Context& ctx, const GetSecretByNameV4ServiceRequestOptions& options) = 0;
  virtual oapi::HandlerResult<ListSecretsRawV3ResponseData> ListSecretsRawV3(
      const context::Context& ctx, const ListSecretsRawV3ServiceRequestOptions& options) = 0;
  virtual oapi::HandlerResult<ListSecretsV4ResponseData> ListSecretsV4(
      const context::Context& ctx, const ListSecretsV4ServiceRequestOptions& options) = 0;
};

}  // namespace kolvarine::secretapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_API_H_
