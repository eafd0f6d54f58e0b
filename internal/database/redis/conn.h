#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_CONN_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_CONN_H_

// One connection to one server, plain TCP or TLS, used by one thread at a time.
// Calls block until done, the context ends, or the I/O time-out passes; a call
// that did not finish leaves the connection broken (it is then thrown away).

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/database/redis/reply.h"
#include "internal/database/redis/secret.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace boost::asio::ssl {
class context;
}

namespace kolvarine::redis {

struct TlsOptions {
  bool enabled = false;
  // PEM file of trusted roots; empty means the system's default roots.
  std::string ca_file;
  // Name the certificate must carry; empty means the host of the address.
  std::string server_name;
};

// A client-side TLS setup (TLS 1.2 at least, peer verification on), shared by
// every connection of a client.
errutil::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsOptions& tls);

struct ConnOptions {
  std::string username;
  Secret password;
  int db = 0;
  TlsOptions tls;
  std::shared_ptr<boost::asio::ssl::context> tls_context;  // set when tls.enabled
  // Zero means the dial is bounded only by the context and io_timeout.
  std::chrono::milliseconds dial_timeout{5000};
  std::chrono::milliseconds io_timeout{3000};
  // Refuse a server that is not a master (ROLE), so a demoted one is never used.
  bool require_master = false;
};

// A network failure. `maybe_applied` tells whether any part of the request may
// have reached the server, which decides whether it may be sent again.
class NetError : public errutil::ErrorBase {
 public:
  NetError(std::string text, bool maybe_applied)
      : text_(std::move(text)), maybe_applied_(maybe_applied) {}
  std::string Text() const override { return text_; }
  bool maybe_applied() const { return maybe_applied_; }

 private:
  std::string text_;
  bool maybe_applied_;
};

// A NetError as an Err.
errutil::Err MakeNetError(std::string text, bool maybe_applied);

// Splits "host:port" or "[v6]:port".
errutil::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& addr);

class Conn {
 public:
  // Connects, secures and authenticates (AUTH, SELECT) a new connection.
  static errutil::Result<std::unique_ptr<Conn>> Dial(const context::Context& ctx,
                                                     const std::string& addr,
                                                     const ConnOptions& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends every command in one write, then reads one reply per command. Error
  // replies are values in the result; a failure is a NetError.
  errutil::Result<std::vector<Reply>> RoundTrip(const context::Context& ctx,
                                                const std::vector<Args>& commands);

  // False once a call failed, or when the server closed the idle connection.
  bool Usable();
  // Hands the socket of a plain TCP connection over to the caller, who closes
  // it; this connection is broken afterwards. Fails for TLS.
  errutil::Result<int> ReleaseSocket();
  const std::string& addr() const;

 private:
  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_CONN_H_
