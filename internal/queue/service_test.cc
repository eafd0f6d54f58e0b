// The queue against the real Redis test servers, standalone and cluster: each
// test gets key prefix of its own and a worker pool with short timings.

#include "internal/queue/service.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cmd/kolvarine/e2e/child_process.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/queue/queue_testing.h"
#include "internal/queue/task.h"
#include "internal/testutil/eventually.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::queue {
namespace {

using context::Context;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Payload;
using testutil::Eventually;

// The name appears literally in the error texts that tests below compare against, so changing it
// here means changing them too.
const Task<Payload> kEcho{"test:echo"};

// What handlers saw, for the test thread to wait on.
class Recorder {
 public:
  // Runs on the pool's worker threads. The lock ends before the notify, so the woken test thread
  // does not at once block on mu_.
  void Add(const Payload& p) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(p);
    }
    cv_.notify_all();
  }
  // Waits until at least `n` payloads were seen; false after `timeout`.
  bool WaitFor(size_t n, milliseconds timeout = milliseconds(15000)) {
    // The predicate is checked before the first wait, so payloads that arrived earlier count. `n`
    // is a total since construction: after two payloads, waiting for the next one means
    // WaitFor(3).
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
  }
  // Returns a copy, so a test can index it while handlers go on appending.
  std::vector<Payload> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  // Guards seen_; cv_ signals its growth.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Payload> seen_;
};

// Fixture run once per server kind, which is the test parameter. A test registers its handler
// first, then calls StartWorker, because a running pool does not pick up handlers added later; it
// then watches the outcome through a Recorder or by reading the Redis keys directly.
class QueueTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(addrs, testing::ServerVariable(GetParam()).c_str());
    addrs_ = addrs;
    auto client = testing::Connect(GetParam(), addrs_);
    ASSERT_TRUE(client) << client.error().Text();
    client_ = *client;
    // The random part keeps runs that share a server out of each other's keys.
    prefix_ = "kv-queue-test:" + uuid::UUID::NewRandom().String();
    service_ = NewService(ctx_, logutil::Default(), client_, {.KeyPrefix = prefix_});
    // Retries are due at once, so they wait just for the next forwarding pass, about 50 ms. A
    // lease of 1000 ms gives a heartbeat of 333 ms. FetchBlock bounds how long an idle worker
    // takes to notice a stop.
    config_ = ServerConfig{
        .Concurrency = 10,
        .ShutdownTimeout = milliseconds(2000),
        .Lease = milliseconds(1000),
        .ForwardInterval = milliseconds(50),
        .FetchBlock = milliseconds(200),
        .RetryDelay = [](int) { return milliseconds(0); },
    };
  }

  // Also runs when SetUp failed halfway, hence the null checks. The worker stops before the keys
  // are deleted; otherwise it could write to them again afterwards.
  void TearDown() override {
    StopWorker();
    if (service_) (void)service_->Close();
    if (!client_) return;
    // One DEL may name all these keys even on a cluster, because they share the hash tag made from
    // the prefix and so live in one slot.
    Keys keys(prefix_);
    (void)client_->Do(ctx_, {"DEL", keys.Stream(kDefaultQueue), keys.Scheduled(kDefaultQueue),
                             keys.Retry(kDefaultQueue), keys.Archived(kDefaultQueue),
                             keys.Completed(kDefaultQueue)});
    for (const auto& k : extra_keys_) (void)client_->Do(ctx_, {"DEL", k});
  }

  // Start blocks until its context ends, so it gets a thread of its own. Changes to config_ must
  // come before this call, and a second call needs StopWorker first: assigning to a std::thread
  // that is still joinable terminates the process.
  void StartWorker() {
    auto [run, cancel] = context::WithCancel(ctx_);
    cancel_ = cancel;
    worker_ = std::thread([this, run] {
      auto s = service_->Start(run, config_);
      EXPECT_TRUE(s) << s.error().Text();
    });
  }
  // Does nothing without a worker, so TearDown can call it after a test already has. The join
  // waits for the whole pool shutdown, so afterwards Redis can be checked without polling.
  void StopWorker() {
    if (!worker_.joinable()) return;
    cancel_();
    worker_.join();
  }

  void Handle(Handler<Payload> h) { RegisterHandler<Payload>(*service_, kEcho, std::move(h)); }
  // Records every payload and succeeds.
  void Record(Recorder& r) {
    Handle([&r](const Context&, const Payload& p) -> errutil::Status {
      r.Add(p);
      return {};
    });
  }
  // A failed ASSERT here returns from Put alone; the test is marked as failed but its body carries
  // on.
  void Put(const Payload& p, const EnqueueOpts& opts = {}) {
    auto s = Enqueue(ctx_, service_.get(), kEcho, p, opts);
    ASSERT_TRUE(s) << s.error().Text();
  }

  // For commands that take one key and answer with an integer, such as XLEN, ZCARD and EXISTS. The
  // -1 on failure matches no real count.
  int64_t Count(const std::string& command, const std::string& key) {
    auto n = redis::AsInteger(client_->Do(ctx_, {command, key}));
    EXPECT_TRUE(n) << n.error().Text();
    return n ? *n : -1;
  }
  // The messages of a sorted set, oldest first.
  std::vector<TaskMessage> Messages(const std::string& key) {
    auto items = redis::AsStrings(client_->Do(ctx_, {"ZRANGE", key, "0", "-1"}));
    EXPECT_TRUE(items) << items.error().Text();
    std::vector<TaskMessage> out;
    // Text that does not decode fails the test and is left out, so the result can be shorter than
    // the set.
    for (const auto& text : items.value_or(std::vector<std::string>{})) {
      auto m = DecodeMessage(text);
      EXPECT_TRUE(m) << text;
      if (m) out.push_back(*m);
    }
    return out;
  }
  // The short form of XPENDING answers with an array whose first element is the number of
  // delivered but unacknowledged entries. An error or an unexpected reply gives -1, which never
  // passes for "nothing pending".
  int64_t Pending() {
    auto r = client_->Do(ctx_, {"XPENDING", Keys(prefix_).Stream(kDefaultQueue), kGroup});
    if (!r || r->kind != redis::Reply::Kind::kArray || r->elements.empty()) return -1;
    return r->elements[0].integer;
  }

  Context ctx_ = Context::Background();
  std::string addrs_;
  std::shared_ptr<redis::Client> client_;
  std::string prefix_;
  std::shared_ptr<Service> service_;
  ServerConfig config_;
  std::vector<std::string> extra_keys_;
  std::thread worker_;
  // Ends the context of the latest StartWorker.
  context::Canceler cancel_;
};

TEST_P(QueueTest, EnqueuedTaskIsHandledAndLeavesNothingBehind) {
  Recorder r;
  Record(r);
  StartWorker();
  Put({"hello <world>", 42});
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_EQ(r.Seen()[0].text, "hello <world>");
  EXPECT_EQ(r.Seen()[0].n, 42);
  Keys keys(prefix_);
  // The handler records the payload before the pool completes the entry, so WaitFor may return
  // while the entry is still in the stream; hence the polling.
  EXPECT_TRUE(Eventually([&] { return Count("XLEN", keys.Stream(kDefaultQueue)) == 0; }));
  EXPECT_EQ(Pending(), 0);
  EXPECT_EQ(Count("ZCARD", keys.Completed(kDefaultQueue)), 0);  // no retention asked
}

TEST_P(QueueTest, FailingHandlerIsRetriedThenArchived) {
  std::atomic<int> calls{0};
  Handle([&](const Context&, const Payload&) -> errutil::Status {
    ++calls;
    return errutil::Fail(errutil::Err("no luck"));
  });
  StartWorker();
  // Failures with retried at 0, 1 and 2 are each scheduled again; the fourth finds retried equal
  // to maxRetry and archives the task without raising the count, so it stays at 3.
  Put({"doomed", 1}, WithMaxRetry(3));
  Keys keys(prefix_);
  ASSERT_TRUE(Eventually([&] { return Count("ZCARD", keys.Archived(kDefaultQueue)) == 1; }));
  std::this_thread::sleep_for(milliseconds(300));  // time for a wrong fifth attempt
  EXPECT_EQ(calls.load(), 4);                      // the first attempt and 3 retries
  auto archived = Messages(keys.Archived(kDefaultQueue));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].retried, 3);
  EXPECT_EQ(archived[0].lastError, "no luck");
  EXPECT_EQ(Count("ZCARD", keys.Retry(kDefaultQueue)), 0);
  EXPECT_EQ(Pending(), 0);
}

TEST_P(QueueTest, PayloadThatDoesNotDecodeIsAFailedAttempt) {
  std::atomic<int> calls{0};
  Handle([&](const Context&, const Payload&) -> errutil::Status {
    ++calls;
    return {};
  });
  StartWorker();
  // Goes through EnqueueJSON because the typed Enqueue would encode a real Payload and could not
  // produce this text. One retry means two failed decodes, and the handler is not reached in
  // either.
  ASSERT_TRUE(service_->EnqueueJSON(ctx_, kEcho.name, R"({"n":"not a number"})", WithMaxRetry(1)));
  Keys keys(prefix_);
  ASSERT_TRUE(Eventually([&] { return Count("ZCARD", keys.Archived(kDefaultQueue)) == 1; }));
  EXPECT_EQ(calls.load(), 0);
  auto archived = Messages(keys.Archived(kDefaultQueue));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].retried, 1);
  EXPECT_EQ(archived[0].lastError, "unmarshal payload for task test:echo: n is not an integer");
}

TEST_P(QueueTest, UnreadableMessageIsArchivedAsItIs) {
  Recorder r;
  Record(r);
  Keys keys(prefix_);
  // Written straight to the stream, past the service, since an enqueued task would be wrapped in a
  // well-formed message.
  ASSERT_TRUE(client_->Do(ctx_, {"XADD", keys.Stream(kDefaultQueue), "*", kMessageField, "{oops"}));
  StartWorker();
  ASSERT_TRUE(Eventually([&] { return Count("ZCARD", keys.Archived(kDefaultQueue)) == 1; }));
  // Read raw rather than with Messages, which would fail the test on text that does not decode.
  auto archived =
      redis::AsStrings(client_->Do(ctx_, {"ZRANGE", keys.Archived(kDefaultQueue), "0", "-1"}));
  ASSERT_TRUE(archived);
  EXPECT_EQ(archived->at(0), "{oops");
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(r.Seen().empty());
}

TEST_P(QueueTest, RetentionKeepsACompletedTask) {
  Recorder r;
  Record(r);
  StartWorker();
  Put({"kept", 1}, {.retention = std::chrono::minutes(10)});
  ASSERT_TRUE(r.WaitFor(1));
  Keys keys(prefix_);
  ASSERT_TRUE(Eventually([&] { return Count("ZCARD", keys.Completed(kDefaultQueue)) == 1; }));
  // Compares the exact JSON text, so the order of the members matters as well.
  EXPECT_EQ(Messages(keys.Completed(kDefaultQueue))[0].payload, R"({"text":"kept","n":1})");
}

TEST_P(QueueTest, TimeoutEndsTheAttempt) {
  Handle([&](const Context& ctx, const Payload&) -> errutil::Status {
    // Waits far longer than the 5000 ms allowed below, so the test passes only if the 100 ms
    // timeout ends the context. With maxRetry 0 the first failure archives the task.
    ctx.WaitFor(seconds(10));
    return errutil::Fail(errutil::Err(ctx.ErrText()));
  });
  StartWorker();
  Put({"slow", 1}, {.maxRetry = 0, .timeout = milliseconds(100)});
  Keys keys(prefix_);
  ASSERT_TRUE(Eventually([&] { return Count("ZCARD", keys.Archived(kDefaultQueue)) == 1; },
                         milliseconds(5000)));
  EXPECT_EQ(Messages(keys.Archived(kDefaultQueue))[0].lastError, "context deadline exceeded");
}

TEST_P(QueueTest, TaskTakenOverCannotBeFinishedByItsFormerWorker) {
  // Plays both workers by hand, as consumers "a" and "b". No pool runs, so nothing renews a's
  // lease or moves the task out of the retry set before it is counted.
  Broker broker(client_, prefix_);
  TaskMessage m{.id = "t1", .type = kEcho.name, .payload = "{}", .queue = kDefaultQueue};
  ASSERT_TRUE(broker.Enqueue(ctx_, m, 0, 0));
  auto first = broker.Fetch(ctx_, {kDefaultQueue}, "a", milliseconds(100));
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_EQ(first->size(), 1u);
  // Leaves the entry idle for 30 ms, past the 20 ms after which ClaimExpired may take it.
  std::this_thread::sleep_for(milliseconds(30));
  auto taken = broker.ClaimExpired(ctx_, kDefaultQueue, "b", milliseconds(20), 10);
  ASSERT_TRUE(taken) << taken.error().Text();
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ((*taken)[0].message, (*first)[0].message);
  // b ends the attempt; a, late, changes nothing.
  EXPECT_EQ(*broker.Retry(ctx_, (*taken)[0], m, 1), true);
  EXPECT_EQ(*broker.Complete(ctx_, (*first)[0], m, 1), false);
  EXPECT_EQ(Count("ZCARD", Keys(prefix_).Retry(kDefaultQueue)), 1);
  EXPECT_EQ(Pending(), 0);
}

TEST_P(QueueTest, ScheduledTaskWaitsForItsTime) {
  Recorder r;
  std::vector<std::chrono::system_clock::time_point> handled_at;
  std::mutex mu;
  Handle([&](const Context&, const Payload& p) -> errutil::Status {
    {
      std::lock_guard lock(mu);
      handled_at.push_back(std::chrono::system_clock::now());
    }
    r.Add(p);
    return {};
  });
  StartWorker();
  // Taken before either Put, so the delays measured from it cannot come out too short. "in" is
  // queued first but due at 1500 ms, "at" second but due at 1000 ms: handling them in reverse
  // shows that the due time decides.
  const auto enqueued = std::chrono::system_clock::now();
  Put({"in", 0}, {.processIn = milliseconds(1500)});
  Put({"at", 0}, {.processAt = enqueued + milliseconds(1000)});
  ASSERT_TRUE(r.WaitFor(2));
  auto seen = r.Seen();
  EXPECT_EQ(seen[0].text, "at");
  EXPECT_EQ(seen[1].text, "in");
  // Each time is stored before r.Add, so once WaitFor(2) succeeds both entries exist.
  std::lock_guard lock(mu);
  EXPECT_GE(handled_at[0] - enqueued, milliseconds(1000));
  EXPECT_GE(handled_at[1] - enqueued, milliseconds(1500));
}

TEST_P(QueueTest, UniqueTaskEnqueuedTwiceIsHandledOnce) {
  const EnqueueOpts unique{.uniqueDuration = seconds(30)};
  // No worker runs yet, so the first task is still queued when its twin arrives.
  Put({"once", 7}, unique);
  auto again = Enqueue(ctx_, service_.get(), kEcho, Payload{"once", 7}, unique);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().As<DuplicateTaskError>(), nullptr);
  EXPECT_EQ(again.error().Text(), "enqueue task test:echo: task already exists");
  Put({"once", 8}, unique);  // another payload is another task

  Recorder r;
  Record(r);
  StartWorker();
  ASSERT_TRUE(r.WaitFor(2));
  // Gives a wrongly queued duplicate time to show up as a third payload.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(r.Seen().size(), 2u);
  // Done, the task gives up its lock.
  EXPECT_TRUE(Eventually([&] {
    // The lock's key is built from the payload's JSON text, so the test encodes it just as Enqueue
    // does.
    return Count("EXISTS", Keys(prefix_).Unique(kDefaultQueue, kEcho.name,
                                                jsonenc::Encode(Payload{"once", 7}.ToJSON()))) == 0;
  }));
  Put({"once", 7}, unique);
  ASSERT_TRUE(r.WaitFor(3));
}

TEST_P(QueueTest, TenTasksRunAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, done = 0;
  Handle([&](const Context&, const Payload&) -> errutil::Status {
    std::unique_lock lock(mu);
    most = std::max(most, ++running);
    cv.notify_all();
    // Holds every handler until ten are inside together. The first to leave lowers running to 9,
    // so handlers that wake later need `most == 10` to get out; without it they would sit out the
    // 10 seconds. With too little concurrency the wait expires and `most` stays below 10.
    cv.wait_for(lock, seconds(10), [&] { return running == 10 || most == 10; });
    --running;
    ++done;
    cv.notify_all();
    return {};
  });
  StartWorker();
  for (int i = 0; i < 10; ++i) Put({"t", i});
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, seconds(20), [&] { return done == 10; }));
  EXPECT_EQ(most, 10);
}

TEST_P(QueueTest, ShutdownLetsARunningTaskFinish) {
  Recorder r;
  std::atomic<bool> started{false};
  Handle([&](const Context&, const Payload& p) -> errutil::Status {
    started = true;
    // Well within the fixture's ShutdownTimeout of 2000 ms, so the pool waits for the handler
    // instead of cancelling it.
    std::this_thread::sleep_for(milliseconds(300));
    r.Add(p);
    return {};
  });
  StartWorker();
  Put({"slow", 1});
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  StopWorker();
  EXPECT_EQ(r.Seen().size(), 1u);
  EXPECT_EQ(Count("XLEN", Keys(prefix_).Stream(kDefaultQueue)), 0);
}

TEST_P(QueueTest, ShutdownHandsBackATaskThatOverruns) {
  std::atomic<int> calls{0};
  Handle([&](const Context& ctx, const Payload&) -> errutil::Status {
    ++calls;
    // Returns once the context ends, here when the pool cancels its handlers 200 ms into the
    // shutdown. The failure that follows is then put down to the shutdown.
    ctx.Wait();
    return errutil::Fail(errutil::Err(ctx.ErrText()));
  });
  config_.ShutdownTimeout = milliseconds(200);
  StartWorker();
  Put({"stuck", 1});
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  StopWorker();
  // Back in the stream, nobody's, and its attempt not counted.
  Keys keys(prefix_);
  EXPECT_EQ(Pending(), 0);
  auto entries = client_->Do(ctx_, {"XRANGE", keys.Stream(kDefaultQueue), "-", "+"});
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->elements.size(), 1u);
  // XRANGE gives each entry as its id and a flat list of fields and values, so this is the value
  // of the first field of the first entry.
  auto m = DecodeMessage(entries->elements[0].elements[1].elements[1].str);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->retried, 0);

  // The same service starts a second time, now with a handler that succeeds, to show that the task
  // handed back can still be run.
  Recorder r;
  Record(r);
  StartWorker();
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_EQ(r.Seen()[0].text, "stuck");
}

TEST_P(QueueTest, TaskOfAKilledWorkerIsHandledAfterRestart) {
  Put({"survivor", 5});
  // The helper process works on the same servers and key prefix. Its output line proves that it
  // holds the task before SIGKILL, which cannot be caught, ends it with no chance to hand the task
  // back.
  auto child = e2e::ChildProcess::Start(
      KOLVARINE_QUEUE_CRASH_HELPER,
      {"KV_QUEUE_HELPER_MODE=" + GetParam(), "KV_QUEUE_HELPER_PREFIX=" + prefix_,
       testing::ServerVariable(GetParam()) + "=" + addrs_});
  ASSERT_TRUE(child) << child.error().Text();
  ASSERT_TRUE((*child)->WaitForLine([](const std::string& l) { return l == "handling survivor"; },
                                    milliseconds(20000)))
      << "the helper did not take the task";
  (*child)->Signal(SIGKILL);
  (*child)->Wait(milliseconds(10000));
  EXPECT_EQ(Pending(), 1);  // still the dead worker's

  Recorder r;
  Record(r);
  // This pool must wait until the dead worker's lease of 1000 ms has run out. Recover then claims
  // the entry and counts a failed attempt, and the retry, due at once, brings it to the handler.
  StartWorker();
  ASSERT_TRUE(r.WaitFor(1));
  EXPECT_EQ(r.Seen()[0].text, "survivor");
  EXPECT_EQ(r.Seen()[0].n, 5);
}

TEST_P(QueueTest, EnqueueFailsWithoutAServiceAndAfterClose) {
  // The null service is caught in the Enqueue template, the closed one inside the service; both
  // errors carry the same prefix. TearDown closes the service again, which Close permits.
  auto none = Enqueue(ctx_, nullptr, kEcho, Payload{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "enqueue task test:echo: queue service is nil");
  ASSERT_TRUE(service_->Close());
  auto closed = Enqueue(ctx_, service_.get(), kEcho, Payload{});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "enqueue task test:echo: queue service is closed");
}

// The values are more than labels: they also select the server variable, the way to connect and
// the crash helper's mode.
INSTANTIATE_TEST_SUITE_P(Redis, QueueTest, ::testing::Values("standalone", "cluster"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kolvarine::queue
