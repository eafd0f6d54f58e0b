#ifndef KOLVARINE_INTERNAL_SERVER_SESSION_WRITER_H_
#define KOLVARINE_INTERNAL_SERVER_SESSION_WRITER_H_

// Where the chain writes a request's answer. It keeps the answer in memory and,
// on Finish, moves it to its connection, once; whatever is written afterwards is
// dropped. It keeps the connection alive while the handler runs, so the answer
// always has somewhere to go, even after the connection moved on (a 504).

#include <memory>
#include <mutex>
#include <string>

#include "internal/server/http.h"

namespace kolvarine::server {

class Session;

// The finished answer as the connection sends it.
struct Answer {
  int status = 200;
  Header header;
  std::string body;
};

class SessionWriter final : public ResponseWriter {
 public:
  // `header` and `body`: a header and a text whose memory the answer may reuse
  // (their contents are dropped). `shared`: other threads may use the writer
  // while the handler runs (a request on the pool, whose timeout answers from the
  // I/O thread); unshared, it takes no lock.
  explicit SessionWriter(std::shared_ptr<Session> session, Header header = {},
                         std::string body = {}, bool shared = true)
      : session_(std::move(session)),
        shared_(shared),
        header_(std::move(header)),
        body_(std::move(body)) {
    header_.Clear();
    body_.clear();
  }

  // Only the stage that holds the writer touches the header (the timeout stage
  // hands its own over under its lock); the rest is guarded by `mu_` when shared,
  // so that the handler's thread and the timeout's may both write.
  Header& header() override { return header_; }
  void WriteHeader(int status) override;
  void Write(std::string_view data) override;
  int status() const override;
  // Any thread; the first call hands the answer to the connection.
  void Finish() override;

 private:
  std::unique_lock<std::mutex> Lock() const {
    return shared_ ? std::unique_lock(mu_) : std::unique_lock<std::mutex>();
  }

  std::shared_ptr<Session> session_;
  const bool shared_;
  mutable std::mutex mu_;
  Header header_;
  int status_ = 0;         // mu_
  std::string body_;       // mu_
  bool finished_ = false;  // mu_
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_SESSION_WRITER_H_
