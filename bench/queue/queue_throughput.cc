// Queue throughput, enqueue to handled, with 1 and 10 workers, against
// redis-benchmark sending the same three commands per task (the enqueue script,
// the group read, the finishing script) in the same run, at the same
// concurrency.
//
//   queue_throughput [tasks]       (KV_TEST_REDIS_ADDR from scripts/services.sh)
//
// Per worker count W it measures, with N tasks:
//   enqueue   W threads enqueue N tasks (nothing handles them yet)
//   handle    a pool of W workers handles the N queued tasks
//   end to end   N / (enqueue time + handle time): each task's three commands
//   concurrent   W producers and W workers at once, first enqueue to last handled
// and redis-benchmark -c W -n N with each of the three commands. The reference
// rate of a task is 1 / (1/enqueue + 1/read + 1/finish), the same three round
// trips one after another; the ratio compares the end-to-end rate with it.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/libs/uuid/uuid.h"
#include "internal/queue/queue_testing.h"
#include "internal/queue/scripts.h"
#include "internal/queue/task.h"

extern char** environ;

namespace kolvarine::queue {
namespace {

using Clock = std::chrono::steady_clock;
using testing::Payload;

const Task<Payload> kTask{"bench:noop"};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `argv` and returns its standard output.
std::string Output(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  return out;
}

// Requests per second of redis-benchmark running `command` `n` times over `c`
// connections.
double BenchmarkRate(const std::string& host, const std::string& port, int c, int n,
                     const std::vector<std::string>& command) {
  std::vector<std::string> argv{
      "redis-benchmark", "-h",   host, "-p", port, "-c", std::to_string(c), "-n",
      std::to_string(n), "--csv"};
  argv.insert(argv.end(), command.begin(), command.end());
  std::string out = Output(argv);
  // A header line, then "<command>","<rps>", and six latency fields. The command
  // may hold quotes and commas itself, so the fields are counted from the end.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  size_t end = out.size();
  for (int field = 0; field < 7; ++field) {
    end = out.rfind("\",\"", end - 1);
    if (end == std::string::npos || end == 0) return 0;
  }
  return std::atof(out.c_str() + end + 3);
}

struct Ours {
  double enqueue = 0, handle = 0, concurrent = 0;
};

void Enqueue(Service& service, int producers, int n, int base) {
  std::vector<std::thread> threads;
  auto ctx = context::Context::Background();
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = p; i < n; i += producers) {
        if (!queue::Enqueue(ctx, &service, kTask, Payload{"bench", base + i})) std::abort();
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Runs the pool until `handled` reaches `target`.
void RunPool(Service& service, int workers, std::atomic<int>& handled, int target,
             const std::function<void()>& meanwhile) {
  auto [run, cancel] = context::WithCancel(context::Context::Background());
  std::thread pool([&, run = run] {
    (void)service.Start(run, {.Concurrency = workers, .LogLevel = logutil::Level::kWarn});
  });
  meanwhile();
  while (handled.load() < target) std::this_thread::sleep_for(std::chrono::microseconds(200));
  cancel();
  pool.join();
}

Ours Measure(const std::shared_ptr<redis::Client>& client, int workers, int n) {
  std::string prefix = "kv-queue-bench:" + uuid::UUID::NewRandom().String();
  auto service =
      NewService(context::Context::Background(), logutil::Default(), client, {.KeyPrefix = prefix});
  std::atomic<int> handled{0};
  RegisterHandler<Payload>(*service, kTask, [&](const context::Context&, const Payload&) {
    handled.fetch_add(1);
    return errutil::Status();
  });
  Ours ours;
  auto t0 = Clock::now();
  Enqueue(*service, workers, n, 0);
  auto t1 = Clock::now();
  RunPool(*service, workers, handled, n, [] {});
  auto t2 = Clock::now();
  ours.enqueue = n / Seconds(t1 - t0);
  ours.handle = n / Seconds(t2 - t1);

  auto t3 = Clock::now();
  RunPool(*service, workers, handled, 2 * n, [&] { Enqueue(*service, workers, n, n); });
  ours.concurrent = n / Seconds(Clock::now() - t3);

  Keys keys(prefix);
  auto ctx = context::Context::Background();
  (void)client->Do(ctx, {"DEL", keys.Stream(kDefaultQueue)});
  return ours;
}

struct Reference {
  double enqueue = 0, read = 0, finish = 0;
};

Reference MeasureReference(const std::shared_ptr<redis::Client>& client, const std::string& host,
                           const std::string& port, int c, int n) {
  auto ctx = context::Context::Background();
  Keys keys("kv-queue-bench-ref:" + uuid::UUID::NewRandom().String());
  const std::string stream = keys.Stream(kDefaultQueue);
  for (const Script* s : {&scripts::Enqueue(), &scripts::Finish()}) {
    (void)client->Do(ctx, {"SCRIPT", "LOAD", s->source()});
  }
  (void)client->Do(ctx, {"XGROUP", "CREATE", stream, kGroup, "0", "MKSTREAM"});
  TaskMessage m{.id = uuid::UUID::NewRandom().String(),
                .type = kTask.name,
                .payload = jsonenc::Encode(Payload{"bench", 1}.ToJSON()),
                .queue = kDefaultQueue,
                .maxRetry = kDefaultMaxRetry,
                .timeoutMs = 1800000};
  Reference ref;
  ref.enqueue = BenchmarkRate(host, port, c, n,
                              {"EVALSHA", scripts::Enqueue().sha1(), "2", stream,
                               keys.Scheduled(kDefaultQueue), EncodeMessage(m), "0", m.id, "0"});
  ref.read = BenchmarkRate(host, port, c, n,
                           {"XREADGROUP", "GROUP", kGroup, "bench", "COUNT", "1", "BLOCK", "1000",
                            "STREAMS", stream, ">"});
  ref.finish = BenchmarkRate(host, port, c, n,
                             {"EVALSHA", scripts::Finish().sha1(), "2", stream,
                              keys.Completed(kDefaultQueue), "0-1", "", "0", "0", "0", m.id});
  (void)client->Do(ctx, {"DEL", stream});
  return ref;
}

int Main(int argc, char** argv) {
  const char* addr = std::getenv("KV_TEST_REDIS_ADDR");
  if (addr == nullptr) {
    std::fprintf(stderr, "KV_TEST_REDIS_ADDR is not set (scripts/services.sh start DIR)\n");
    return 2;
  }
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string a(addr);
  std::string host = a.substr(0, a.rfind(':')), port = a.substr(a.rfind(':') + 1);
  auto client = testing::Connect("standalone", a);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 2;
  }
  std::printf("%-8s %12s %12s %12s %12s | %12s %12s %12s %12s | %6s\n", "workers", "enqueue/s",
              "handle/s", "tasks/s", "concurrent", "ref enq/s", "ref read/s", "ref fin/s",
              "ref tasks/s", "ratio");
  for (int workers : {1, 10}) {
    Ours ours = Measure(*client, workers, n);
    Reference ref = MeasureReference(*client, host, port, workers, n);
    double tasks = 1 / (1 / ours.enqueue + 1 / ours.handle);
    double ref_tasks = 1 / (1 / ref.enqueue + 1 / ref.read + 1 / ref.finish);
    std::printf("%-8d %12.0f %12.0f %12.0f %12.0f | %12.0f %12.0f %12.0f %12.0f | %6.2f\n", workers,
                ours.enqueue, ours.handle, tasks, ours.concurrent, ref.enqueue, ref.read,
                ref.finish, ref_tasks, tasks / ref_tasks);
  }
  return 0;
}

}  // namespace
}  // namespace kolvarine::queue

int main(int argc, char** argv) { return kolvarine::queue::Main(argc, argv); }
