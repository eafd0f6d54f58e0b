#ifndef KOLVARINE_INTERNAL_SERVER_HTTP_H_
#define KOLVARINE_INTERNAL_SERVER_HTTP_H_

// The request and response types every HTTP stage sees: the middleware chain, the
// router, the generated adapters, the handlers and the error handler. The Beast
// transport fills a Request and hands the stages a ResponseWriter; nothing above
// this file knows about Beast.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/libs/context/context.h"

namespace kolvarine::server {

// Header fields in arrival (or insertion) order; names compare without regard to
// letter case and keep the spelling they were first given. Clear() keeps the
// memory of the fields it drops, so a header reused from request to request
// sets fields of the usual lengths without allocating.
class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  Header() = default;
  Header(const Header& other) { *this = other; }
  Header& operator=(const Header& other);
  Header(Header&& other) noexcept { *this = std::move(other); }
  Header& operator=(Header&& other) noexcept;

  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value` (keeping the first one's position).
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Drops every field.
  void Clear() { size_ = 0; }

  std::span<const Field> Fields() const { return {fields_.data(), size_}; }

 private:
  // The first size_ entries are the fields; those after them are kept for reuse.
  std::vector<Field> fields_;
  size_t size_ = 0;
};

// Runs callbacks at a given time, on a thread of its own choosing. The transport
// hands each request on the handler pool the timers of its connection's I/O
// thread (Request::timers), for stages that must answer while the handler still
// runs, such as the timeout stage.
class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  struct Handle {
    Clock::time_point at;
    uint64_t id = 0;
  };
  virtual ~Timers() = default;
  // Any thread may call both.
  virtual Handle At(Clock::time_point at, std::function<void()> callback) = 0;
  // Drops a callback that has not started yet; one already running goes on, so a
  // callback must check for itself whether it is still wanted.
  virtual void Cancel(const Handle& handle) = 0;
};

struct Request {
  // Carries the request id, the deadline and the caller's identity. Stages that add
  // a value replace it with a derived context before calling the next stage.
  context::Context ctx = context::Context::Background();
  std::string method;
  // The request-target as sent ("/api/v1/x?y=1").
  std::string target;
  // The path of the target as sent, still percent-encoded, so that "%2F" never
  // separates segments: routing and every path-prefix rule see the same path.
  // The router decodes the values of path parameters.
  std::string path;
  // The query of the target, without "?", still encoded.
  std::string raw_query;
  Header header;
  std::string body;
  // The peer's address as "ip:port" ("[ip]:port" for IPv6).
  std::string remote_addr;
  // Set by the router: the values of the route's {name} segments, decoded.
  std::map<std::string, std::string, std::less<>> path_params;
  // The timers of the connection's I/O thread for a request on the handler pool,
  // valid until the server has stopped; null for a request that runs on its I/O
  // thread (nothing can interrupt it there) and outside a server.
  Timers* timers = nullptr;

  // The value of a path parameter, or "".
  std::string PathParam(std::string_view name) const;
  // The first value of query parameter `name` (decoded), or nullopt.
  std::optional<std::string> Query(std::string_view name) const;
  // Every value of query parameter `name` (decoded), in order.
  std::vector<std::string> QueryValues(std::string_view name) const;
};

// Where a stage writes its answer. The status is sent with the first body byte or
// when the handler returns; a later WriteHeader is ignored.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  virtual void WriteHeader(int status) = 0;
  // Appends to the body; writes status 200 first when none was written.
  virtual void Write(std::string_view data) = 0;
  // The status written so far, or 0 while none.
  virtual int status() const = 0;
  // Declares the answer complete: the transport may send it now, although the stage
  // that wrote it is still running; whatever is written afterwards is dropped. The
  // timeout stage uses it to answer 504 while a slow handler goes on.
  virtual void Finish() {}
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler next)>;

// Whether a route's handler may block: wait on PostgreSQL, Redis, an HSM, an
// outbound call, a lock held across I/O. Blocking handlers run on the server's
// handler pool. A non-blocking one runs on its connection's I/O thread, which
// serves many connections: it must only compute and write its answer, in well
// under a millisecond.
enum class Execution { kBlocking, kNonBlocking };

// What the server runs: the whole chain (middlewares and router), and for each
// request whether it may run on its connection's I/O thread. `execution` is
// called on the I/O thread before the chain runs, with the request as read; null
// sends every request to the handler pool.
struct Application {
  Handler handler;
  std::function<Execution(const Request&)> execution;
  // Wraps the server's own answers (400, 413, 431, 503) in the stages that every
  // answer passes (request id, security headers, request log): the server runs
  // frame(answer) on the I/O thread. Null: they go out as they are.
  Middleware frame;
};

// Applies `middlewares` so that the first of them sees the request first.
Handler Chain(const std::vector<Middleware>& middlewares, Handler last);

// A ResponseWriter that keeps everything in memory; for tests and for stages that
// must hold an answer back (the timeout stage).
class ResponseRecorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
  }
  int status() const override { return status_; }

  const std::string& body() const { return body_; }
  const Header& header() const { return header_; }

 private:
  Header header_;
  int status_ = 0;
  std::string body_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_HTTP_H_
