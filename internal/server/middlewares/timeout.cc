#include <memory>
#include <mutex>
#include <utility>

#include "internal/libs/requestid/requestid.h"
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {
namespace {

// Shared by the handler's writer and the deadline callback. `outer` is used only
// under the lock and only while the stage has not returned, so a late callback
// never touches a writer that is gone.
struct TimeoutState {
  // Taken only when a timer may call in from another thread (`timed`); a request
  // without one runs the stage on one thread alone.
  std::mutex mu;
  bool timed = false;
  ResponseWriter* outer = nullptr;
  context::Context request_ctx;  // the request's own context: done when the client left
  std::string_view req_id;       // held by request_ctx
  // The one deadline both the handler's context and the timer use, so that whoever
  // notices it first (the timer, or the handler waking from its context) makes the
  // same answer.
  context::Clock::time_point deadline;
  bool returned = false;
  bool timed_out = false;
  bool wrote_header = false;
  int status = 0;
};

std::unique_lock<std::mutex> Lock(TimeoutState& s) {
  return s.timed ? std::unique_lock(s.mu) : std::unique_lock<std::mutex>();
}

// Called under the lock: answers 504 unless a header went out already, and sends
// the answer at once, since the handler may run on for a long time.
void Expire(TimeoutState& s) {
  s.timed_out = true;
  if (!s.wrote_header) {
    WriteErrorBody(*s.outer, s.req_id, 504, "GatewayTimeoutError", "Request timed out");
  }
  s.outer->Finish();
}

// What the handler writes to. When a timer may answer from another thread, it
// keeps its own header fields (starting from those the outer stages set) and
// moves them over with the status, so a handler editing headers never races the
// timeout answer. Without a timer nothing runs beside the handler, and it edits
// the outer header in place.
class TimeoutWriter final : public ResponseWriter {
 public:
  TimeoutWriter(TimeoutState& s, bool own_header)
      : s_(s), header_(own_header ? &own_ : &s.outer->header()) {
    if (own_header) own_ = s.outer->header();
  }

  server::Header& header() override { return *header_; }

  void WriteHeader(int status) override {
    auto lock = Lock(s_);
    if (Dropping() || s_.wrote_header) return;
    Commit(status);
  }

  void Write(std::string_view data) override {
    auto lock = Lock(s_);
    if (Dropping()) return;
    if (!s_.wrote_header) Commit(200);
    s_.outer->Write(data);
  }

  int status() const override {
    auto lock = Lock(s_);
    return s_.status;
  }

  void Finish() override {
    auto lock = Lock(s_);
    if (!Dropping()) s_.outer->Finish();
  }

  // The stage returns: headers set without any write still reach the answer, and
  // a deadline that passed meanwhile is answered now.
  void Return() {
    auto lock = Lock(s_);
    if (!Dropping() && !s_.wrote_header) MoveHeader();
    s_.returned = true;
  }

 private:
  // Called under the lock.
  bool Dropping() {
    if (s_.timed_out) return true;
    if (s_.request_ctx.Done()) {
      s_.timed_out = true;  // the client left: nobody to answer
    } else if (context::Clock::now() >= s_.deadline) {
      Expire(s_);
    }
    return s_.timed_out;
  }
  void Commit(int status) {
    s_.wrote_header = true;
    s_.status = status;
    MoveHeader();
    s_.outer->WriteHeader(status);
  }
  void MoveHeader() {
    if (header_ == &own_) s_.outer->header() = std::move(own_);
  }

  TimeoutState& s_;
  server::Header own_;
  server::Header* header_;
};

void OnDeadline(TimeoutState& s) {
  std::lock_guard lock(s.mu);
  if (s.returned || s.timed_out) return;
  Expire(s);
}

}  // namespace

Middleware Timeout(std::chrono::steady_clock::duration timeout) {
  return [timeout](Handler next) -> Handler {
    return [timeout, next = std::move(next)](ResponseWriter& w, Request& r) {
      // Shared with the timer callback when there is one: a callback already
      // running when the stage returns still finds it.
      std::shared_ptr<TimeoutState> shared;
      TimeoutState local;
      TimeoutState& state =
          r.timers != nullptr ? *(shared = std::make_shared<TimeoutState>()) : local;
      state.timed = shared != nullptr;
      state.outer = &w;
      state.deadline = context::Clock::now() + timeout;
      auto [ctx, cancel] = context::WithDeadline(r.ctx, state.deadline);
      state.request_ctx = std::exchange(r.ctx, std::move(ctx));
      state.req_id = requestid::View(state.request_ctx);
      // Takes the outer header before the timer is armed: once it is, the outer
      // writer is touched only under the state's lock.
      TimeoutWriter tw(state, shared != nullptr);
      server::Timers::Handle timer;
      if (shared) timer = r.timers->At(state.deadline, [shared] { OnDeadline(*shared); });
      // Runs on return and on an exception alike: from here on the outer writer
      // belongs to the outer stages again.
      struct Release {
        TimeoutWriter& tw;
        server::Timers* timers;
        server::Timers::Handle timer;
        context::Canceler cancel;
        ~Release() {
          tw.Return();
          if (timers != nullptr) timers->Cancel(timer);
          cancel();
        }
      } release{tw, shared ? r.timers : nullptr, timer, std::move(cancel)};

      next(tw, r);
    };
  };
}

}  // namespace kolvarine::middlewares
