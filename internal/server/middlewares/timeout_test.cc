/*
 * Checks the timeout stage with real threads and short deadlines. TransportWriter stands in for
 * the connection and fulfils a future once the answer is finished, so a test can wait for a 504
 * while the handler is still running. ThreadTimers calls the deadline callback from another
 * thread; a request without timers covers the case where everything stays on one thread. Waiting
 * on gates, futures and contexts keeps the order of events fixed.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {
namespace {

using namespace std::chrono_literals;

// Plays the transport: keeps the answer and reports when it is declared complete,
// from whichever thread that happens.
class TransportWriter final : public ResponseWriter {
 public:
  server::Header& header() override { return header_; }
  void WriteHeader(int status) override {
    std::lock_guard lock(mu_);
    // The first status stays, and nothing changes once the answer is finished.
    if (!finished_ && status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (finished_) return;
    if (status_ == 0) status_ = 200;
    body_.append(data);
  }
  int status() const override {
    std::lock_guard lock(mu_);
    return status_;
  }
  void Finish() override {
    std::lock_guard lock(mu_);
    // A promise can be fulfilled only once and throws on a second set_value, so repeated calls end
    // here.
    if (finished_) return;
    finished_ = true;
    sent_.set_value({status_, body_});
  }

  // get_future works once per promise, so a test calls this a single time, before the request
  // runs.
  std::future<std::pair<int, std::string>> Sent() { return sent_.get_future(); }
  std::string body() const {
    std::lock_guard lock(mu_);
    return body_;
  }

 private:
  mutable std::mutex mu_;
  server::Header header_;
  int status_ = 0;
  std::string body_;
  bool finished_ = false;
  std::promise<std::pair<int, std::string>> sent_;
};

// Timers for the tests: a thread per callback, joined at exit.
class ThreadTimers final : public server::Timers {
 public:
  ~ThreadTimers() override {
    // Joining is quick only because the stage cancels its timer on return; otherwise a 10s
    // deadline would hold up the exit for its full length.
    for (auto& t : threads_) t.join();
  }
  Handle At(Clock::time_point at, std::function<void()> callback) override {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mu_);
    uint64_t id = next_++;
    cancelled_[id] = cancelled;
    threads_.emplace_back([at, callback = std::move(callback), cancelled] {
      while (Clock::now() < at && !cancelled->load()) std::this_thread::sleep_for(1ms);
      if (!cancelled->load()) callback();
    });
    return {at, id};
  }
  void Cancel(const Handle& handle) override {
    std::lock_guard lock(mu_);
    // Entries stay in the map after their callback has run, so a late Cancel still finds its flag
    // and merely has no effect.
    cancelled_.at(handle.id)->store(true);
  }

 private:
  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::shared_ptr<std::atomic<bool>>> cancelled_;
  std::vector<std::thread> threads_;
};

// A gate the test opens once it has seen the 504 go out.
struct Gate {
  // Must come before `wait`, which is initialised from it.
  std::promise<void> opened;
  std::shared_future<void> wait = opened.get_future().share();
};

constexpr char k504[] =
    R"({"reqId":"req-t","statusCode":504,"error":"GatewayTimeoutError","message":"Request timed out"})"
    "\n";

// A request as the server hands it to the pool: with timers.
Request NewRequest() {
  // Static, so the timers outlive every request that points to them.
  static ThreadTimers timers;
  Request req;
  req.ctx = requestid::WithRequestID(req.ctx, "req-t");
  req.timers = &timers;
  return req;
}

// With timers the handler edits a copy of the outer header. It must see X-Outer there, and both
// fields must be on the real writer after the status is sent.
TEST(TimeoutTest, FastHandlerPassesThroughWithDeadline) {
  TransportWriter w;
  w.header().Set("X-Outer", "1");
  Request req = NewRequest();
  bool had_deadline = false;
  Handler h = server::Chain({Timeout(10s)}, [&](ResponseWriter& tw, Request& r) {
    had_deadline = r.ctx.Deadline().has_value();
    EXPECT_EQ(tw.header().Get("X-Outer"), "1");
    tw.header().Set("X-Inner", "2");
    tw.WriteHeader(201);
    tw.Write("made");
    EXPECT_EQ(tw.status(), 201);
  });
  h(w, req);
  EXPECT_TRUE(had_deadline);
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.body(), "made");
  EXPECT_EQ(w.header().Get("X-Outer"), "1");
  EXPECT_EQ(w.header().Get("X-Inner"), "2");

  // Headers set without any write still reach the answer.
  TransportWriter quiet;
  Request req2 = NewRequest();
  server::Chain({Timeout(10s)}, [](ResponseWriter& tw, Request&) {
    tw.header().Set("X-Only", "yes");
  })(quiet, req2);
  EXPECT_EQ(quiet.header().Get("X-Only"), "yes");
}

TEST(TimeoutTest, SlowHandlerGets504WhileStillRunningAndLateWritesAreDropped) {
  auto w = std::make_shared<TransportWriter>();
  auto sent = w->Sent();
  auto gate = std::make_shared<Gate>();
  std::promise<std::string> handler_saw;
  Handler h = server::Chain({Timeout(20ms)}, [&, gate](ResponseWriter& tw, Request& r) {
    // The handler cannot move before the test has the answer, so the 504 must come from the timer
    // thread.
    gate->wait.wait();  // blocks until the test has the 504 in hand
    handler_saw.set_value(r.ctx.ErrText());
    tw.header().Set("X-Late", "1");
    tw.WriteHeader(200);
    tw.Write("late");
    // The 504 goes straight to the outer writer. The handler's own view keeps 0 because none of
    // its writes was accepted.
    EXPECT_EQ(tw.status(), 0);
  });
  std::thread worker([&, w] {
    Request req = NewRequest();
    h(*w, req);
  });
  auto [status, body] = sent.get();
  EXPECT_EQ(status, 504);
  EXPECT_EQ(body, k504);
  EXPECT_EQ(w->header().Get("Content-Type"), "application/json");
  gate->opened.set_value();
  EXPECT_EQ(handler_saw.get_future().get(), "context deadline exceeded");
  worker.join();
  EXPECT_EQ(w->body(), k504);
  // The late field landed in the handler's private header copy, which is not moved over after the
  // timeout.
  EXPECT_FALSE(w->header().Has("X-Late"));
}

TEST(TimeoutTest, DeadlineAfterHeaderSendsWhatWasWritten) {
  TransportWriter w;
  auto sent = w.Sent();
  Request req = NewRequest();
  server::Chain({Timeout(20ms)}, [](ResponseWriter& tw, Request& r) {
    tw.WriteHeader(200);
    tw.Write("part");
    // Wakes at the same deadline the timer uses. Whichever side notices first, the header is
    // already out, so the answer is finished as it stands and "rest" is dropped.
    r.ctx.Wait();
    tw.Write("rest");
  })(w, req);
  auto [status, body] = sent.get();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "part");
}

TEST(TimeoutTest, ExceptionAfterTheDeadlineReachesTheRecoverer) {
  auto out = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(out, logutil::Level::kInfo));
  TransportWriter w;
  auto sent = w.Sent();
  Request req = NewRequest();
  // The Recoverer is outermost, so the exception first passes through the timeout stage, which
  // makes sure the 504 is out. The Recoverer then finds a status set, logs the failure and adds no
  // second body.
  server::Chain({Recoverer(logger), Timeout(10ms)}, [](ResponseWriter&, Request& r) {
    r.ctx.Wait();
    throw std::runtime_error("too late");
  })(w, req);
  auto [status, body] = sent.get();
  EXPECT_EQ(status, 504);
  EXPECT_EQ(w.body(), k504);
  ASSERT_EQ(out->Lines().size(), 1u);
  EXPECT_NE(out->Lines()[0].find("\"panic\":\"too late\""), std::string::npos);
}

// A request without timers (one on an I/O thread) is answered 504 when its
// handler returns late; its headers stay where the outer stages put them.
TEST(TimeoutTest, WithoutTimersTheDeadlineIsAnsweredOnReturn) {
  TransportWriter w;
  w.header().Set("X-Outer", "1");
  auto sent = w.Sent();
  Request req = NewRequest();
  req.timers = nullptr;
  server::Chain({Timeout(20ms)}, [&](ResponseWriter& tw, Request&) {
    // With no other thread involved there is no copy: the handler gets the outer header object
    // itself.
    EXPECT_EQ(&tw.header(), &w.header());
    std::this_thread::sleep_for(40ms);
    // This write is the first to notice the passed deadline: it sends the 504 and drops its own
    // text.
    tw.Write("late");
  })(w, req);
  // A zero wait shows that the answer was complete by the time the chain returned.
  ASSERT_EQ(sent.wait_for(0s), std::future_status::ready);
  auto [status, body] = sent.get();
  EXPECT_EQ(status, 504);
  EXPECT_EQ(body, k504);
  EXPECT_EQ(w.header().Get("X-Outer"), "1");
}

TEST(TimeoutTest, ClientGoneDropsEverything) {
  TransportWriter w;
  Request req = NewRequest();
  auto [ctx, cancel] = context::WithCancel(req.ctx);
  req.ctx = ctx;
  server::Chain({Timeout(10s)}, [&, cancel = cancel](ResponseWriter& tw, Request& r) {
    // Cancels the request's own context, from which the stage derived the handler's. The next
    // write finds it done and drops everything without a 504, so the status stays 0.
    cancel();
    EXPECT_TRUE(r.ctx.Done());
    tw.WriteHeader(200);
    tw.Write("nobody listens");
  })(w, req);
  EXPECT_EQ(w.status(), 0);
  EXPECT_EQ(w.body(), "");
}

}  // namespace
}  // namespace kolvarine::middlewares
