// A worker process for the queue's crash test: it takes one task, says so on
// standard output ("handling <text>") and then holds it until it is killed.
// Settings come from the environment: KV_QUEUE_HELPER_MODE ("standalone" or
// "cluster"), KV_QUEUE_HELPER_PREFIX (the key prefix) and the test server's
// address variable.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/libs/context/context.h"
#include "internal/libs/logutil/logger.h"
#include "internal/queue/queue_testing.h"
#include "internal/queue/task.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

int main() {
  using namespace kolvarine;
  const std::string mode = Env("KV_QUEUE_HELPER_MODE");
  auto client = queue::testing::Connect(mode, Env(queue::testing::ServerVariable(mode).c_str()));
  if (!client) {
    std::fprintf(stderr, "crash helper: %s\n", client.error().Text().c_str());
    return 2;
  }
  auto service = queue::NewService(context::Context::Background(), logutil::Default(), *client,
                                   {.KeyPrefix = Env("KV_QUEUE_HELPER_PREFIX")});
  queue::RegisterHandler<queue::testing::Payload>(
      *service, {"test:echo"},
      [](const context::Context& ctx, const queue::testing::Payload& p) -> errutil::Status {
        std::printf("handling %s\n", p.text.c_str());
        std::fflush(stdout);
        ctx.Wait();
        return errutil::Fail(errutil::Err("interrupted"));
      });
  auto started = service->Start(context::Context::Background(), {.Concurrency = 1});
  return started ? 0 : 1;
}
