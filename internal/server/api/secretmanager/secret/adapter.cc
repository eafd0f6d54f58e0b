/*
 * Turns one HTTP request into a typed options record, checks it, hands it to the service and
 * writes the outcome as the response. Each route has a Bind function that reads its parameters
 * through one Binder, returns early if any failed to parse, and on all routes but the V3 list then
 * gathers missing or invalid values in Lines. Serve joins the two halves: a failed bind is
 * answered 400 without calling the service, and otherwise the service's result goes to
 * oapi::WriteResult. Binder and Lines live for one bind only, so concurrent requests share just
 * the adapter's service and error handler.
 */
#include "internal/server/api/secretmanager/secret/adapter.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "internal/server/api/oapi/answer.h"

namespace kolvarine::secretapi {
namespace {

constexpr std::string_view kListSecretsV4 = "ListSecretsV4";
constexpr std::string_view kGetSecretByNameV4 = "GetSecretByNameV4";
constexpr std::string_view kListSecretsRawV3 = "ListSecretsRawV3";
constexpr std::string_view kGetSecretByNameRawV3 = "GetSecretByNameRawV3";

// Reads the query parameters of one request in the order they are bound; the
// first that does not parse is kept as the request's error.
class Binder {
 public:
  // Keeps a reference to the request and a view of the operation name, so both must outlive the
  // Binder.
  Binder(const server::Request& r, std::string_view operation) : r_(r), operation_(operation) {}

  // A parameter counts only when its first value is not empty.
  std::optional<std::string> Text(std::string_view name) const {
    auto value = r_.Query(name);
    // An empty value is turned into absence before any parsing, so "recursive=" binds as nullopt
    // and is not reported as a bad boolean.
    if (!value || value->empty()) return std::nullopt;
    return value;
  }
  // A missing value is no error yet. It becomes an empty string that Lines::Required reports
  // later, which lets a parse error in another parameter win.
  std::string Required(std::string_view name) const { return Text(name).value_or(""); }

  std::optional<bool> Bool(std::string_view name) {
    auto text = Text(name);
    // After one failure the later parameters are not parsed at all. That is what keeps the first
    // error, because Fail would overwrite it.
    if (!text || failed()) return std::nullopt;
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
    // Spellings are matched exactly, so "True" is accepted while "tRUE" or "yes" fails.
    for (std::string_view t : kTrue) {
      if (*text == t) return true;
    }
    for (std::string_view f : kFalse) {
      if (*text == f) return false;
    }
    Fail(name, *text, "a boolean");
    return std::nullopt;
  }

  std::optional<int64_t> Int(std::string_view name) {
    auto text = Text(name);
    if (!text || failed()) return std::nullopt;
    std::string_view digits = *text;
    // One optional sign: from_chars takes a "-" itself, the "+" is ours.
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    int64_t value = 0;
    // A lone "+" leaves nothing to parse, and "+-1" would leave "-1", which from_chars would
    // accept. Both have to be turned away here, before the call.
    if (!digits.empty() && digits.front() != '+' && !(plus && digits.front() == '-')) {
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // Parsing must also use up the whole text: "12x" stops at the "x" with end short of the
      // limit. A value such as 9223372036854775808, one above the int64_t maximum, sets ec
      // instead.
      if (ec == std::errc() && end == digits.data() + digits.size()) return value;
    }
    Fail(name, *text, "a 64-bit integer");
    return std::nullopt;
  }

  bool failed() const { return error_.has_value(); }
  // Call only after failed() has returned true, since it dereferences the optional.
  errutil::Err error() const { return *error_; }

 private:
  // Quotes the text as it was received, sign included, so "+-1" appears whole in the message even
  // though Int has already removed its plus from the view.
  void Fail(std::string_view name, std::string_view value, std::string_view expected) {
    std::string message = "Invalid format for parameter " + std::string(name) + ": \"" +
                          std::string(value) + "\" is not " + std::string(expected);
    error_ = errutil::Err(std::make_shared<oapi::OapiHandlerError>(
        oapi::OapiErrorKind::kParamParse, std::string(operation_), std::move(message),
        std::string(name), "query"));
  }

  const server::Request& r_;
  std::string_view operation_;
  std::optional<errutil::Err> error_;
};

// The validation lines of one request.
class Lines {
 public:
  void Required(std::string_view path, const std::string& value) {
    if (value.empty()) Add(std::string(path) + " is required");
  }
  // An absent value passes. The comparison is case-sensitive, so "Shared" is reported.
  void Enum(std::string_view type_name, const std::optional<std::string>& value) {
    if (value && *value != "shared" && *value != "personal") {
      Add("Query.Type.Enum must be a valid " + std::string(type_name) + " value, got: " + *value);
    }
  }
  // Success when no line was added. Otherwise all lines go out in one error, in the order the
  // checks ran, so a client sees every missing field at once.
  errutil::Status Result(std::string_view operation) const {
    if (text_.empty()) return {};
    return errutil::Fail(
        oapi::NewHandlerError(oapi::OapiErrorKind::kValidation, std::string(operation), text_));
  }

 private:
  void Add(const std::string& line) {
    // The newline is put only between lines, so a single line carries none.
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  std::string text_;
};

// The options are a temporary of the calling route method and the lambda captures the request by
// reference, so call has to finish its work with both before Serve returns. It runs only when
// binding succeeded.
template <typename Options>
void Serve(const oapi::OapiErrorHandler& errors, server::ResponseWriter& w, server::Request& r,
           std::string_view operation, const errutil::Result<Options>& options, auto call) {
  if (!options) return errors.HandleError(w, r, 400, options.error());
  oapi::WriteResult(errors, w, r, operation, call(*options), 200);
}

}  // namespace

errutil::Result<ListSecretsV4ServiceRequestOptions> BindListSecretsV4(const server::Request& r) {
  Binder b(r, kListSecretsV4);
  ListSecretsV4ServiceRequestOptions o;
  // Borrowed pointer: the returned record must not be used after the request is gone.
  o.RawRequest = &r;
  ListSecretsV4Query& q = o.Query;
  q.ProjectID = b.Required("projectId");
  q.Environment = b.Required("environment");
  q.SecretPath = b.Text("secretPath");
  q.ViewSecretValue = b.Bool("viewSecretValue");
  q.ExpandSecretReferences = b.Bool("expandSecretReferences");
  q.Recursive = b.Bool("recursive");
  q.IncludePersonalOverrides = b.Bool("includePersonalOverrides");
  q.IncludeImports = b.Bool("includeImports");
  q.TagSlugs = b.Text("tagSlugs");
  q.MetadataFilter = b.Text("metadataFilter");
  // Parse errors return before validation starts, so a bad boolean hides a missing projectId until
  // it is corrected.
  if (b.failed()) return errutil::Fail(b.error());
  // Checked under the JSON names.
  Lines lines;
  lines.Required("Query.projectId", q.ProjectID);
  lines.Required("Query.environment", q.Environment);
  KV_RETURN_IF_ERROR(lines.Result(kListSecretsV4));
  return o;
}

errutil::Result<GetSecretByNameV4ServiceRequestOptions> BindGetSecretByNameV4(
    const server::Request& r) {
  Binder b(r, kGetSecretByNameV4);
  GetSecretByNameV4ServiceRequestOptions o;
  o.RawRequest = &r;
  // The name comes straight from the path and not through Binder, so it cannot cause a parse
  // error; an empty one is caught by the validation below.
  o.PathParams.SecretName = r.PathParam("secretName");
  GetSecretByNameV4Query& q = o.Query;
  q.ProjectID = b.Required("projectId");
  q.Environment = b.Required("environment");
  q.SecretPath = b.Text("secretPath");
  // The order of these reads decides which error is reported. With "viewSecretValue=yes&version=x"
  // the version error wins, because version is bound first whatever its place in the query.
  q.Version = b.Int("version");
  q.Type = b.Text("type");
  q.ViewSecretValue = b.Bool("viewSecretValue");
  q.ExpandSecretReferences = b.Bool("expandSecretReferences");
  q.IncludeImports = b.Bool("includeImports");
  if (b.failed()) return errutil::Fail(b.error());
  // The path record, then the query record under its own field names, then the
  // type. An empty name fails "required" before "min=1".
  Lines lines;
  lines.Required("PathParams.secretName", o.PathParams.SecretName);
  lines.Required("Query.ProjectID", q.ProjectID);
  lines.Required("Query.Environment", q.Environment);
  lines.Enum("GetSecretByNameV4QueryType", q.Type);
  KV_RETURN_IF_ERROR(lines.Result(kGetSecretByNameV4));
  return o;
}

errutil::Result<ListSecretsRawV3ServiceRequestOptions> BindListSecretsRawV3(
    const server::Request& r) {
  Binder b(r, kListSecretsRawV3);
  ListSecretsRawV3ServiceRequestOptions o;
  o.RawRequest = &r;
  ListSecretsRawV3Query& q = o.Query;
  // Workspace and environment are optional here, so a request that names neither still reaches the
  // service.
  q.WorkspaceID = b.Text("workspaceId");
  q.WorkspaceSlug = b.Text("workspaceSlug");
  q.Environment = b.Text("environment");
  q.SecretPath = b.Text("secretPath");
  q.ViewSecretValue = b.Bool("viewSecretValue");
  q.ExpandSecretReferences = b.Bool("expandSecretReferences");
  q.Recursive = b.Bool("recursive");
  // The V3 routes spell this one with an underscore. A query that sends "includeImports" is not
  // rejected; the parameter is simply not read.
  q.IncludeImports = b.Bool("include_imports");
  q.TagSlugs = b.Text("tagSlugs");
  q.MetadataFilter = b.Text("metadataFilter");
  if (b.failed()) return errutil::Fail(b.error());
  return o;  // nothing to validate
}

errutil::Result<GetSecretByNameRawV3ServiceRequestOptions> BindGetSecretByNameRawV3(
    const server::Request& r) {
  Binder b(r, kGetSecretByNameRawV3);
  GetSecretByNameRawV3ServiceRequestOptions o;
  o.RawRequest = &r;
  o.PathParams.SecretName = r.PathParam("secretName");
  GetSecretByNameRawV3Query& q = o.Query;
  q.WorkspaceID = b.Text("workspaceId");
  q.WorkspaceSlug = b.Text("workspaceSlug");
  q.Environment = b.Text("environment");
  q.SecretPath = b.Text("secretPath");
  q.Version = b.Int("version");
  q.Type = b.Text("type");
  q.ViewSecretValue = b.Bool("viewSecretValue");
  q.ExpandSecretReferences = b.Bool("expandSecretReferences");
  q.IncludeImports = b.Bool("include_imports");
  if (b.failed()) return errutil::Fail(b.error());
  Lines lines;
  // Only the name and the type are checked. Missing workspace or environment values are passed on
  // as nullopt for the service to deal with.
  lines.Required("PathParams.secretName", o.PathParams.SecretName);
  lines.Enum("GetSecretByNameRawV3QueryType", q.Type);
  KV_RETURN_IF_ERROR(lines.Result(kGetSecretByNameRawV3));
  return o;
}

// Both pointers must be non-null, because the route methods dereference them without a check.
std::shared_ptr<HTTPAdapter> NewHTTPAdapter(
    std::shared_ptr<ServiceInterface> svc,
    std::shared_ptr<const oapi::OapiErrorHandler> err_handler) {
  return std::make_shared<HTTPAdapter>(std::move(svc), std::move(err_handler));
}

void HTTPAdapter::ListSecretsV4(server::ResponseWriter& w, server::Request& r) const {
  // The same operation constant is used here and inside the bind function, so errors from binding
  // and from the service carry one operation name.
  Serve(*err_handler_, w, r, kListSecretsV4, BindListSecretsV4(r),
        [&](const auto& o) { return svc_->ListSecretsV4(r.ctx, o); });
}

void HTTPAdapter::GetSecretByNameV4(server::ResponseWriter& w, server::Request& r) const {
  Serve(*err_handler_, w, r, kGetSecretByNameV4, BindGetSecretByNameV4(r),
        [&](const auto& o) { return svc_->GetSecretByNameV4(r.ctx, o); });
}

void HTTPAdapter::ListSecretsRawV3(server::ResponseWriter& w, server::Request& r) const {
  Serve(*err_handler_, w, r, kListSecretsRawV3, BindListSecretsRawV3(r),
        [&](const auto& o) { return svc_->ListSecretsRawV3(r.ctx, o); });
}

void HTTPAdapter::GetSecretByNameRawV3(server::ResponseWriter& w, server::Request& r) const {
  Serve(*err_handler_, w, r, kGetSecretByNameRawV3, BindGetSecretByNameRawV3(r),
        [&](const auto& o) { return svc_->GetSecretByNameRawV3(r.ctx, o); });
}

}  // namespace kolvarine::secretapi
