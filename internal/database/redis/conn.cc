/*
 * Opens a connection and runs request and reply round trips on it, giving blocking calls on top of
 * Boost.Asio's asynchronous ones. Each connection has its own io_context, which runs only while a
 * call is inside Wait, on the calling thread, so handlers can write to the caller's locals without
 * locks. Dial resolves, connects, optionally does the TLS handshake and then sends the login
 * commands through the same RoundTrip that later requests use. Failures that leave the stream in
 * doubt set `broken`, which is never cleared, and NetError carries whether the request may have
 * reached the server.
 */
#include "internal/database/redis/conn.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cerrno>

#include "internal/database/redis/codec.h"

namespace kolvarine::redis {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using context::Clock;
using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// The earlier of the two limits wins: with a 3000 ms time-out and a context that ends in 500 ms,
// the result is 500 ms from now.
Clock::time_point DeadlineFor(const context::Context& ctx, std::chrono::milliseconds timeout) {
  auto d = Clock::now() + timeout;
  if (auto c = ctx.Deadline(); c && *c < d) d = *c;
  return d;
}

bool IsIPAddress(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

Err MakeNetError(std::string text, bool maybe_applied) {
  return Err(std::make_shared<const NetError>(std::move(text), maybe_applied));
}

Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& addr) {
  std::string host, port;
  if (!addr.empty() && addr.front() == '[') {
    // For "[::1]:7000" the closing bracket is at 4, so the host is the 3 characters from 1, "::1",
    // and the port starts at 6.
    auto close = addr.find(']');
    if (close == std::string::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return Fail(Errorf("redis: invalid address {:?}", addr));
    }
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos)
      return Fail(Errorf("redis: missing port in address {:?}", addr));
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  // Digits only, because the resolver would otherwise also accept service names as a port.
  if (host.empty() || port.empty() ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Fail(Errorf("redis: invalid address {:?}", addr));
  }
  return std::pair{host, port};
}

Result<std::shared_ptr<ssl::context>> MakeTlsContext(const TlsOptions& tls) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // Both branches report through `ec`, so an unreadable root file fails here and not at the first
  // handshake.
  error_code ec;
  if (tls.ca_file.empty()) {
    ctx->set_default_verify_paths(ec);
  } else {
    ctx->load_verify_file(tls.ca_file, ec);
  }
  if (ec) return Fail(Errorf("redis: loading TLS roots: {}", ec.message()));
  // This checks the certificate chain but not whose certificate it is. The expected name differs
  // per connection, so Dial sets it on each stream.
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// Member order matters: `tls` refers to `sock`, and `sock` to `io`, and members are destroyed in
// reverse order, so each goes before what it depends on.
struct Conn::Impl {
  std::string addr;
  std::chrono::milliseconds io_timeout;
  asio::io_context io;
  tcp::socket sock{io};
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  ReplyReader reader;
  std::array<char, 16384> buf{};
  bool broken = false;

  // Calls `f` with whichever stream is in use. The two have different types, so `f` must be a
  // generic lambda that compiles for both.
  template <typename F>
  void WithStream(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(sock);
    }
  }

  // Drives the I/O started by the caller until its handler sets `done`. On a
  // time-out or cancel it closes the socket and lets the aborted handlers run,
  // so nothing refers to the caller's frame afterwards.
  Status Wait(const context::Context& ctx, Clock::time_point deadline, const bool& done) {
    // `done` is tested first, so an operation that finished during the last slice counts as
    // finished even if the deadline has passed since. Success here means only that the handler
    // ran; the caller must still look at its own error code.
    while (!done) {
      std::string why;
      if (ctx.Done()) {
        why = ctx.ErrText();
      } else if (Clock::now() >= deadline) {
        why = "i/o timeout";
      }
      if (!why.empty()) {
        Abort();
        return Fail(Errorf("redis: {}: {}", addr, why));
      }
      // The context is polled, not waited on, so a slice of at most 20 ms bounds how long a cancel
      // goes unnoticed while waiting here.
      auto slice =
          std::min<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(20));
      // An io_context that ran out of work stays stopped, and run_one_for would then return at
      // once without running anything.
      io.restart();
      // The deadline can pass between the check above and the subtraction, which would make the
      // slice negative.
      io.run_one_for(std::max<Clock::duration>(slice, Clock::duration::zero()));
    }
    return {};
  }

  // Closing the socket makes its pending operations finish with an error, and run() then calls
  // their handlers while the locals they write to still exist. Without the restart, run() could
  // return before doing so.
  void Abort() {
    broken = true;
    error_code ignored;
    sock.close(ignored);
    io.restart();
    io.run();
  }

  Result<std::vector<Reply>> RoundTrip(const context::Context& ctx,
                                       const std::vector<Args>& commands, bool sensitive) {
    if (broken)
      return Fail(MakeNetError(Errorf("redis: {}: connection is broken", addr).Text(), false));
    std::string out;
    // All commands are encoded before any I/O, so a command that cannot be encoded leaves the
    // connection usable.
    for (const auto& c : commands) {
      if (auto s = AppendCommand(c, out); !s) {
        if (sensitive) WipeString(out);
        return Fail(s.error());
      }
    }
    // One deadline covers the write and all the reads together, so many slow reads cannot stretch
    // the call beyond it.
    auto deadline = DeadlineFor(ctx, io_timeout);
    bool done = false;
    error_code ec;
    size_t written = 0;
    WithStream([&](auto& s) {
      asio::async_write(s, asio::buffer(out), [&](error_code e, size_t n) {
        ec = e;
        written = n;
        done = true;
      });
    });
    auto waited = Wait(ctx, deadline, done);
    // Wiping has to wait until the write has ended, since it sends straight from `out`, and it
    // comes before the checks so that it happens on failure too.
    if (sensitive) WipeString(out);
    // After a time-out some bytes may already be with the server, so the request counts as maybe
    // applied.
    if (!waited) return Fail(MakeNetError(waited.error().Text(), true));
    if (ec) {
      broken = true;
      return Fail(
          MakeNetError(Errorf("redis: {}: write: {}", addr, ec.message()).Text(), written > 0));
    }

    std::vector<Reply> replies;
    replies.reserve(commands.size());
    // Replies already buffered are taken before reading again. If three commands were sent and one
    // read brings two and a half replies, two are stored, Next() then has no value, and another
    // read fetches the rest.
    while (replies.size() < commands.size()) {
      auto next = reader.Next();
      if (!next) {
        broken = true;
        return Fail(MakeNetError(Errorf("{}: {}", addr, next.error().Text()).Text(), true));
      }
      if (*next) {
        replies.push_back(std::move(**next));
        continue;
      }
      done = false;
      size_t got = 0;
      WithStream([&](auto& s) {
        s.async_read_some(asio::buffer(buf), [&](error_code e, size_t n) {
          ec = e;
          got = n;
          done = true;
        });
      });
      if (auto w = Wait(ctx, deadline, done); !w) return Fail(MakeNetError(w.error().Text(), true));
      if (ec) {
        broken = true;
        return Fail(MakeNetError(Errorf("redis: {}: read: {}", addr, ec.message()).Text(), true));
      }
      if (auto f = reader.Feed(buf.data(), got); !f) {
        broken = true;
        return Fail(MakeNetError(f.error().Text(), true));
      }
    }
    // More than was asked for: later replies would be matched to the wrong
    // commands, so the connection is not used again.
    if (!reader.Idle()) broken = true;
    // The replies to this call are complete, so they are returned even if the connection has just
    // been marked broken.
    return replies;
  }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the Impl needs its full definition, which the header does not
// have.
Conn::~Conn() = default;

const std::string& Conn::addr() const { return impl_->addr; }

Result<std::vector<Reply>> Conn::RoundTrip(const context::Context& ctx,
                                           const std::vector<Args>& commands) {
  return impl_->RoundTrip(ctx, commands, false);
}

bool Conn::Usable() {
  if (impl_->broken || !impl_->sock.is_open()) return false;
  char c;
  // Peeks without blocking: a waiting byte stays in the socket for the next real read. On a plain
  // connection such a byte is a reply nobody asked for, which the next command would take as its
  // own.
  ssize_t n = ::recv(impl_->sock.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;                 // closed by the server
  if (n > 0) return impl_->tls != nullptr;  // TLS may send records of its own; plain may not
  // No data and no close is the normal state of an idle connection.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

Result<int> Conn::ReleaseSocket() {
  // The TLS session state lives in this object, so the bare socket would be of no use to the
  // receiver.
  if (impl_->tls) return Fail(Errorf("redis: {}: a TLS connection cannot be handed over", addr()));
  if (impl_->broken || !impl_->sock.is_open()) {
    return Fail(MakeNetError(Errorf("redis: {}: connection is broken", addr()).Text(), false));
  }
  // Set before the release, so the connection is out of use even if releasing fails.
  impl_->broken = true;
  error_code ec;
  int fd = impl_->sock.release(ec);
  if (ec) return Fail(MakeNetError(Errorf("redis: {}: {}", addr(), ec.message()).Text(), false));
  return fd;
}

Result<std::unique_ptr<Conn>> Conn::Dial(const context::Context& ctx, const std::string& addr,
                                         const ConnOptions& opts) {
  auto hp = SplitHostPort(addr);
  if (!hp) return Fail(hp.error());
  const auto& [host, port] = *hp;

  auto impl = std::make_unique<Impl>();
  impl->addr = addr;
  impl->io_timeout = opts.io_timeout;
  // Shared by resolving, connecting and the TLS handshake. The login commands afterwards get a
  // fresh limit of io_timeout from RoundTrip, still capped by the context.
  auto deadline =
      DeadlineFor(ctx, opts.dial_timeout.count() > 0 ? opts.dial_timeout : opts.io_timeout);
  auto fail = [&](const std::string& what, const error_code& ec) {
    return Fail(
        MakeNetError(Errorf("redis: dial {}: {}: {}", addr, what, ec.message()).Text(), false));
  };

  tcp::resolver resolver(impl->io);
  tcp::resolver::results_type endpoints;
  bool done = false;
  error_code ec;
  resolver.async_resolve(host, port, [&](error_code e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
    done = true;
  });
  if (auto w = impl->Wait(ctx, deadline, done); !w) {
    resolver.cancel();
    return Fail(MakeNetError(w.error().Text(), false));
  }
  if (ec) return fail("resolve", ec);

  // `done` is still true from the step before; without the reset, Wait would return before the
  // connect had finished.
  done = false;
  asio::async_connect(impl->sock, endpoints, [&](error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  if (auto w = impl->Wait(ctx, deadline, done); !w)
    return Fail(MakeNetError(w.error().Text(), false));
  if (ec) return fail("connect", ec);
  // Small requests should go out at once instead of waiting to be merged. The error is not
  // checked, so a failure does not stop the dial.
  impl->sock.set_option(tcp::no_delay(true), ec);

  if (opts.tls.enabled) {
    if (!opts.tls_context) return Fail(Err("redis: TLS enabled without a TLS context"));
    impl->tls = std::make_unique<ssl::stream<tcp::socket&>>(impl->sock, *opts.tls_context);
    SSL* ssl_handle = impl->tls->native_handle();
    const std::string& name = opts.tls.server_name.empty() ? host : opts.tls.server_name;
    // The server name extension carries host names only, not IP literals. For an address the
    // certificate's IP entries are compared instead, and both settings must be in place before the
    // handshake. With server_name set, that name is checked and not the host dialled.
    if (!IsIPAddress(name)) SSL_set_tlsext_host_name(ssl_handle, name.c_str());
    int set = IsIPAddress(name)
                  ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), name.c_str())
                  : SSL_set1_host(ssl_handle, name.c_str());
    if (set != 1) return Fail(Errorf("redis: dial {}: cannot set the expected TLS name", addr));
    done = false;
    impl->tls->async_handshake(ssl::stream_base::client, [&](error_code e) {
      ec = e;
      done = true;
    });
    if (auto w = impl->Wait(ctx, deadline, done); !w)
      return Fail(MakeNetError(w.error().Text(), false));
    if (ec) return fail("TLS handshake", ec);
  }

  std::vector<Args> hello;
  if (!opts.password.empty()) {
    // AUTH with a single argument logs in as the server's default user.
    if (opts.username.empty()) {
      hello.push_back({"AUTH", opts.password.Reveal()});
    } else {
      hello.push_back({"AUTH", opts.username, opts.password.Reveal()});
    }
  }
  if (opts.db != 0) hello.push_back({"SELECT", std::to_string(opts.db)});
  if (opts.require_master) hello.push_back({"ROLE"});
  if (!hello.empty()) {
    auto replies = impl->RoundTrip(ctx, hello, !opts.password.empty());
    // The plain copies of the password are wiped before the result is looked at, so the early
    // return below cannot skip it.
    for (auto& a : hello) {
      for (auto& s : a) WipeString(s);
    }
    if (!replies) {
      // Nothing the caller asked for was sent yet.
      return Fail(MakeNetError(replies.error().Text(), false));
    }
    // `i` walks the replies in the order the commands were added, so the conditions below must
    // match those above. With a password, a database and require_master the replies are 0, 1 and
    // 2; without a password SELECT is at 0.
    size_t i = 0;
    if (!opts.password.empty()) {
      auto& r = (*replies)[i++];
      if (r.IsError()) return Fail(errutil::Wrapf(MakeServerError(r.str), "redis: {}: auth", addr));
    }
    if (opts.db != 0) {
      auto& r = (*replies)[i++];
      if (r.IsError())
        return Fail(errutil::Wrapf(MakeServerError(r.str), "redis: {}: select", addr));
    }
    if (opts.require_master) {
      auto& r = (*replies)[i++];
      // ROLE answers with an array that starts with the role's name. An error reply is not an
      // array, so it is refused as well.
      bool master =
          r.kind == Reply::Kind::kArray && !r.elements.empty() && r.elements[0].str == "master";
      if (!master)
        return Fail(MakeNetError(Errorf("redis: {} is not a master", addr).Text(), false));
    }
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Conn>(new Conn(std::move(impl)));
}

}  // namespace kolvarine::redis
