#ifndef KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_CLIENT_H_
#define KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_CLIENT_H_

// Outbound HTTPS on libcurl, for the calls the server makes to cloud services.
//
// Every exchange verifies the peer's certificate chain and host name, speaks
// HTTPS only (plain HTTP only where a request asks for it, for the link-local
// metadata endpoints), follows no redirect, bounds the answer's size and ends at
// its time-out or when the caller's context is done, whichever comes first. No
// content coding is asked for, so the size bound is the size on the wire.
//
// Bodies and header values may hold secrets (keys, tokens): they are kept in
// memory that is wiped when released, and error texts name only the method and
// the origin ("POST https://kms.us-east-1.amazonaws.com: <reason>"), never a
// path, a header or a body. libcurl's own buffers are not wiped.
//
// HTTPS requests go through the proxy that the environment names (https_proxy,
// no_proxy), as libcurl reads it; the tunnel keeps the peer checks end to end.
//
// A Client is one libcurl handle with its connection cache; it is used by one
// thread at a time.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::httpclient {

// Where connections go and which certificate authorities are trusted. Empty in
// production (the URL's host, the system's trusted authorities); tests point the
// real host names at local servers and trust a CA of their own, so the
// certificate and host-name checks still run in full.
struct Transport {
  // PEM certificates of the authorities to trust instead of the system's.
  std::string ca_pem{};
  // libcurl connect-to entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> connect_to{};
};

// Header values are wiped when the holder is destroyed.
struct Header {
  std::string name;
  std::string value;
  Header(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
  Header(const Header&) = default;
  Header(Header&&) = default;
  Header& operator=(const Header&) = default;
  Header& operator=(Header&&) = default;
  ~Header();
};

struct Request {
  std::string method = "GET";  // "GET", "POST" or "PUT"
  std::string url;
  std::vector<Header> headers{};
  cipher::SecretBytes body{};
  // The whole exchange, connection included; the context's deadline may cut it
  // shorter.
  std::chrono::milliseconds timeout{10'000};
  size_t max_response_bytes = 1 << 20;
  // Plain HTTP instead of HTTPS, for metadata endpoints whose address the caller
  // has checked. Such requests never go through a proxy.
  bool plain_http = false;
};

struct Response {
  long status = 0;
  std::vector<Header> headers{};  // names as sent
  cipher::SecretBytes body{};

  // The first value of header `name` (any letter case), or "".
  std::string_view HeaderValue(std::string_view name) const;
};

class Client {
 public:
  explicit Client(Transport transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` and reads the whole answer. An answer of any status is a
  // result; only a failed exchange is an error.
  errutil::Result<Response> Do(const context::Context& ctx, const Request& request);

  // Closes the connections; the client cannot be used afterwards.
  void Close();

 private:
  struct Handle;
  Transport transport_;
  std::unique_ptr<Handle> handle_;
};

// A server's message for an error text: at most `max` characters, printable
// ASCII only (anything else becomes '?'), cut with "...".
std::string Excerpt(std::string_view text, size_t max = 200);

// Appends `text` percent-encoded for a form body or a query to `out`: every byte
// but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XY with upper-case hex.
void AppendFormEscaped(std::string_view text, cipher::SecretBytes& out);

}  // namespace kolvarine::httpclient

#endif  // KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_CLIENT_H_
