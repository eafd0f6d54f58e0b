/*
 * Lets a test send a request to the secret-read routes and inspect the answer without a network
 * server. SetUp builds the services on the fixture database, puts the test's Rules in place of the
 * permission service and wraps the handler in the HTTP adapter. A test then seeds secrets with
 * Write, narrows rules_ if it needs to, and calls Get, which picks the adapter method from the
 * path and returns status, body and parsed JSON.
 */
#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ROUTETEST_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ROUTETEST_H_

// For the route tests: the four routes through the adapter and the handler with
// the real secret and project services on the fixture database (smtest), and a
// permission whose rules each test chooses.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cmd/kolvarine-seed/seed.h"
#include "internal/server/api/secretmanager/secret/adapter.h"
#include "internal/server/api/secretmanager/secret/handler.h"
#include "internal/server/api/secretmanager_services.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secretapi::routetest {

using namespace smtest;
namespace json = boost::json;

using Rule = std::function<bool(std::string_view env, std::string_view path, std::string_view key,
                                const std::vector<std::string>& tags)>;

// Allows everything unless a test narrows it; records every path it was asked.
class Rules final : public PermissionService, public SecretPermission {
 public:
  errutil::Result<std::shared_ptr<const SecretPermission>> GetProjectPermission(
      const context::Context&, const GetProjectPermissionArgs& args) override {
    last_args = args;
    // The deleter does nothing, because the object is its own permission and is owned elsewhere.
    // The pointer does not keep it alive, so the Rules object must outlive each user of the
    // result.
    return std::shared_ptr<const SecretPermission>(this, [](const SecretPermission*) {});
  }
  bool CanDescribeSecret(std::string_view env, std::string_view path, std::string_view key,
                         const std::vector<std::string>& tags) const override {
    // Noted before the rule is asked, so refused paths are recorded as well.
    Note(path);
    // An empty std::function means allow; calling it without this check would throw.
    return !describe || describe(env, path, key, tags);
  }
  bool CanReadSecretValue(std::string_view env, std::string_view path, std::string_view key,
                          const std::vector<std::string>& tags) const override {
    Note(path);
    return !read || read(env, path, key, tags);
  }
  // Const because the permission checks are const, hence the mutable members. The lock keeps
  // appends from concurrent requests apart. A path asked twice is listed twice.
  void Note(std::string_view path) const {
    std::lock_guard<std::mutex> lock(mu);
    paths.emplace_back(path);
  }

  Rule describe, read;
  mutable std::mutex mu;
  std::optional<GetProjectPermissionArgs> last_args;
  mutable std::vector<std::string> paths;
};

struct Answer {
  int status = 0;
  std::string body;
  // Stays null when the body is empty, and then Message and Listed throw.
  json::value parsed;

  std::string Message() const { return std::string(parsed.at("message").as_string()); }
  // "KEY=value" of each listed secret.
  std::vector<std::string> Listed(std::string_view list = "secrets") const {
    std::vector<std::string> out;
    // Entries need secretKey and secretValue at their top level, so this suits "secrets" but not
    // "imports", whose secrets sit one level deeper.
    for (const auto& s : parsed.at(list).as_array()) {
      out.push_back(std::string(s.at("secretKey").as_string()) + "=" +
                    std::string(s.at("secretValue").as_string()));
    }
    return out;
  }
};

class RoutesTest : public SecretsTest {
 protected:
  void SetUp() override {
    SecretsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so its failure must be
    // checked here before the routes are built on a missing database.
    if (db_ == nullptr || HasFatalFailure()) return;
    BuildRoutes();
  }

  void BuildRoutes() {
    const context::Context ctx = context::Context::Background();
    // A non-owning handle: the fixture keeps the kms service and must outlive the routes.
    std::shared_ptr<kms::Service> kms(kms_.get(), [](kms::Service*) {});
    api::Services services;
    services.Platform.Project = project::NewService(ctx, logger_, {.DB = db_.get()});
    services.SecretManager = api::NewSecretManagerServices(ctx, logger_, db_.get(), kms);
    // Has to come after the line above, which replaces the whole SecretManager struct, and before
    // the handler's dependencies are taken from services.
    services.SecretManager.SecretPermission = rules_;
    auto deps = api::NewSecretHandlerDeps(services, logger_);
    ASSERT_TRUE(deps.has_value());
    services_ = services;
    adapter_ = NewHTTPAdapter(NewHandler(std::move(*deps)), shared::NewErrorHandler(logger_));
  }

  void Write(std::vector<seed::SecretSpec> secrets) {
    seed::SeedFile file{"proj-one", std::move(secrets)};
    // Secrets go in through the seeding code with the fixture's kms service, into project
    // proj-one, which queries must name to see them.
    auto written = seed::WriteSecrets(context::Context::Background(), logger_, *db_, *kms_, file);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
  }

  static seed::SecretSpec Spec(std::string path, std::string key, std::string value) {
    seed::SecretSpec secret;
    secret.Environment = "dev";
    secret.Path = std::move(path);
    secret.Key = std::move(key);
    secret.Value = std::move(value);
    return secret;
  }

  static std::shared_ptr<const identity::Identity> Caller(std::string actor, uuid::UUID id,
                                                          uuid::UUID org = kOrgOne) {
    auto who = std::make_shared<identity::Identity>();
    who->Actor = std::move(actor);
    who->ActorID = id;
    who->OrgID = org;
    who->AuthMethod = "email";
    return who;
  }

  // `path` is "/api/v4/secrets", "/api/v4/secrets/NAME", "/api/v3/secrets/raw" or
  // "/api/v3/secrets/raw/NAME".
  Answer Get(std::string path, std::string query,
             std::shared_ptr<const identity::Identity> who = Caller("user", kAlice)) {
    server::Request r;
    r.method = "GET";
    r.raw_query = std::move(query);
    // Pass a null identity to send the request without a caller.
    if (who) r.ctx = identity::WithIdentity(r.ctx, who);
    server::ResponseRecorder w;
    const bool raw = path.starts_with("/api/v3/secrets/raw");
    const std::string base = raw ? "/api/v3/secrets/raw" : "/api/v4/secrets";
    if (path.size() > base.size()) {
      // Skips the base and its slash: for /api/v4/secrets/APP_ONLY the base has 15 characters, so
      // the name starts at 16 and is APP_ONLY. The adapter is called directly, so the path
      // parameter must be set by hand.
      r.path_params["secretName"] = path.substr(base.size() + 1);
      raw ? adapter_->GetSecretByNameRawV3(w, r) : adapter_->GetSecretByNameV4(w, r);
    } else {
      raw ? adapter_->ListSecretsRawV3(w, r) : adapter_->ListSecretsV4(w, r);
    }
    Answer a{w.status(), w.body(), nullptr};
    // A body that is not JSON throws here, which fails the test.
    if (!a.body.empty()) a.parsed = json::parse(a.body);
    return a;
  }

  // Shared with the services, so a rule changed after SetUp applies to the next request.
  std::shared_ptr<Rules> rules_ = std::make_shared<Rules>();
  api::Services services_;
  std::shared_ptr<HTTPAdapter> adapter_;
};

}  // namespace kolvarine::secretapi::routetest

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_ROUTETEST_H_
