/*
 * Logs one line per request after the inner handler has returned, with its status and duration.
 * The handler writes through a StatusRecorder, which forwards each call and notes the status for
 * the log. If the handler throws, control leaves before the log call and no line is written.
 */
#include <array>
#include <chrono>

#include <boost/json/monotonic_resource.hpp>

#include "internal/libs/requestid/requestid.h"
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {
namespace {

// Passes everything on and remembers the status: 200 until a header is written.
class StatusRecorder final : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& w) : w_(w) {}

  server::Header& header() override { return w_.header(); }
  void WriteHeader(int status) override {
    // The first status wins: after 404 and then 500 the log says 404. Both calls are still
    // forwarded, and the wrapped writer decides what to do with the second.
    if (!wrote_) {
      wrote_ = true;
      status_code_ = status;
    }
    w_.WriteHeader(status);
  }
  void Write(std::string_view data) override {
    // A body write settles the status at 200, so a later WriteHeader no longer changes the record.
    wrote_ = true;
    w_.Write(data);
  }
  int status() const override { return w_.status(); }
  void Finish() override { w_.Finish(); }

  int status_code() const { return status_code_; }

 private:
  ResponseWriter& w_;
  bool wrote_ = false;
  int status_code_ = 200;
};

}  // namespace

Middleware RequestLog(logutil::Logger logger) {
  return [logger](Handler next) -> Handler {
    return [logger, next = std::move(next)](ResponseWriter& w, Request& r) {
      auto start = std::chrono::steady_clock::now();
      StatusRecorder rec(w);
      next(rec, r);
      if (!logger.Enabled(r.ctx, logutil::Level::kInfo)) return;
      // The texts are copied into this frame's memory, not onto the heap: the line
      // is written before the frame ends.
      std::array<unsigned char, 512> arena;
      // Texts beyond the 512 bytes still fit: the resource then takes further blocks from its
      // upstream.
      boost::json::monotonic_resource memory(arena.data(), arena.size());
      boost::json::storage_ptr sp(&memory);
      auto text = [&](std::string_view v) {
        return boost::json::value(boost::json::string(v, sp));
      };
      logger.InfoContext(
          r.ctx, "request completed",
          {{"reqId", text(requestid::View(r.ctx))},
           {"method", text(r.method)},
           {"path", text(r.path)},
           {"statusCode", rec.status_code()},
           {"duration", text(logutil::FormatDuration(std::chrono::steady_clock::now() - start))},
           {"remote", text(r.remote_addr)}});
    };
  };
}

}  // namespace kolvarine::middlewares
