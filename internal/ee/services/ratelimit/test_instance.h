/*
 * Wires a limiter, two limited routes and a listening server together in one object, and sends it
 * HTTP requests through Read and Create. Several instances given the same Redis client stand for
 * several processes sharing counts, as each builds its own Service. Check up() after construction,
 * before using the port or sending anything.
 */
#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TEST_INSTANCE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TEST_INSTANCE_H_

// Test-only: a server instance with the limiter in front of the project-creation
// route and of a group with the ceiling of the secret reads, and the requests
// the tests send it.

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/ee/services/ratelimit/testing.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/platform/projects/adapter.h"
#include "internal/server/api/platform/projects/handler.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/server/router.h"
#include "internal/server/server.h"

namespace kolvarine::ratelimit::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The routes and the request helpers below share these paths, so a change here reaches both sides.
inline constexpr char kProjects[] = "/api/v1/platform/projects";
inline constexpr char kProjectBody[] = R"({"name":"n","orgId":"o"})";
inline constexpr char kReads[] = "/reads";

// A network of this test run, so that runs sharing a Redis never share a count.
inline std::string RandomNetwork() {
  std::random_device rd;
  // Gives the first four groups of an IPv6 address, leaving the caller to append the rest. The
  // mask keeps 16 bits for each random group: 0x12345678 becomes 5678, and 0x000000a1 becomes a1
  // without padding.
  return fmt::format("2001:db8:{:x}:{:x}", rd() & 0xffff, rd() & 0xffff);
}

// One server instance: its own limiter and router, on a port of its own.
class Instance {
 public:
  Instance(std::shared_ptr<redis::Client> client, std::shared_ptr<const Clock> clock, bool enabled,
           bool trust_proxy_headers) {
    // log_ already exists here, since its member initializer runs before the constructor body. The
    // service, the projects handler and the server all log into it, which is what LogLines reads
    // back.
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(log_, logutil::Level::kInfo));
    limits_ = NewService(logger, {.redis = std::move(client),
                                  .enabled = enabled,
                                  .trust_proxy_headers = trust_proxy_headers,
                                  .clock = std::move(clock)});
    auto adapter = projects::NewHTTPAdapter(projects::NewHandler({logger, nullptr}),
                                            shared::NewErrorHandler(logger));
    router_.Route(kProjects, [&](server::Router& r) {
      r.Group([&](server::Router& g) {
        g.Use(limits_->Middleware(kProjectCreation));
        // Captures adapter by value, because requests arrive after the constructor's locals are
        // gone.
        g.Post("/", [adapter](server::ResponseWriter& w, server::Request& req) {
          adapter->CreateProject(w, req);
        });
      });
    });
    router_.Group([&](server::Router& g) {
      g.Use(limits_->Middleware(kSecretReads));
      g.Get(kReads, [](server::ResponseWriter& w, server::Request&) {
        w.header().Set("Content-Type", "application/json");
        w.Write("{}");
      });
    });
    server::ServerOptions options;
    options.address = "127.0.0.1";
    options.io_threads = 1;
    // A limited request may block its thread on Redis, so several handler threads let concurrent
    // requests overlap in the limiter.
    options.handler_threads = 4;
    auto s = server::Server::Listen(options, router_.AsHandler(), logger);
    // A failed Listen leaves server_ null instead of throwing; up() then reports false. Start
    // comes last, when both routes are registered.
    if (s) {
      server_ = std::move(*s);
      server_->Start();
    }
  }
  ~Instance() {
    // Stops the server while the router and the limiter still exist, allowing it five seconds.
    if (server_) server_->Shutdown(std::chrono::seconds(5));
  }

  bool up() const { return server_ != nullptr; }
  // Dereferences server_, so it is valid only when up() is true.
  uint16_t port() const { return server_->port(); }
  const Service& limits() const { return *limits_; }
  std::vector<std::string> LogLines() const { return log_->Lines(); }

 private:
  std::shared_ptr<logutil::MemoryWriter> log_ = std::make_shared<logutil::MemoryWriter>();
  std::shared_ptr<Service> limits_;
  server::Router router_;
  // Declared last and so destroyed first, before the router, limiter and log its handlers use.
  std::unique_ptr<server::Server> server_;
};

inline e2e::HTTPAnswer Read(const Instance& at, const Headers& headers = {}) {
  auto answer = e2e::Send(at.port(), "GET", kReads, "", headers);
  // Records a failure without ending the test; the caller then gets a default HTTPAnswer, so its
  // own checks may fail too.
  EXPECT_TRUE(answer) << answer.error().Text();
  return answer.value_or(e2e::HTTPAnswer{});
}

inline e2e::HTTPAnswer Create(const Instance& at, const Headers& headers = {}) {
  // Copies the caller's headers to append the content type; one already given by the caller stays
  // in the list as well.
  Headers h = headers;
  h.emplace_back("Content-Type", "application/json");
  auto answer = e2e::Send(at.port(), "POST", kProjects, kProjectBody, h);
  EXPECT_TRUE(answer) << answer.error().Text();
  return answer.value_or(e2e::HTTPAnswer{});
}

}  // namespace kolvarine::ratelimit::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TEST_INSTANCE_H_
