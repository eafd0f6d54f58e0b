/*
 * Builds one HTTP/1.1 request as text, writes it to a loopback socket, reads until the server
 * closes the connection, and only then parses the collected bytes. Failed system calls and
 * malformed answers come back as error results, while an HTTP error status is an ordinary answer.
 * Nothing is shared between calls: each opens its own socket, which is closed on every return
 * path.
 */
#include "cmd/kolvarine/e2e/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kolvarine::e2e {

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Reads errno, so it must run before any other call can overwrite it; the callers build the error
// before their Socket closes.
errutil::Err SysErr(const char* what) { return errutil::Errorf("{}: {}", what, strerror(errno)); }

// Splits the raw answer into status line, header fields and body (by
// Content-Length when given, else everything after the header block).
errutil::Result<HTTPAnswer> Parse(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return errutil::Fail(errutil::Err("answer without a header block"));
  HTTPAnswer answer;
  size_t line_end = raw.find("\r\n");
  std::string status_line = raw.substr(0, line_end);
  if (status_line.rfind("HTTP/1.1 ", 0) != 0 || status_line.size() < 12) {
    return errutil::Fail(errutil::Errorf("bad status line {:?}", status_line));
  }
  // The three digits follow the nine characters of "HTTP/1.1 ", so "HTTP/1.1 201 Created" gives
  // 201; the size check of 12 guarantees they are there.
  answer.status = std::stoi(status_line.substr(9, 3));
  // The last field's line break is the start of the blank-line marker at `end`, so `next` is
  // always found and the loop stops after that field.
  for (size_t pos = line_end + 2; pos < end;) {
    size_t next = raw.find("\r\n", pos);
    std::string field = raw.substr(pos, next - pos);
    size_t colon = field.find(':');
    std::string value = field.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(field.substr(0, colon), value);
    pos = next + 2;
  }
  answer.body = raw.substr(end + 4);
  // A body shorter than announced is an error, and bytes beyond the length are dropped.
  if (std::string length = answer.Header("Content-Length"); !length.empty()) {
    size_t n = std::stoul(length);
    if (answer.body.size() < n) return errutil::Fail(errutil::Err("answer body cut short"));
    answer.body.resize(n);
  }
  return answer;
}

}  // namespace

// An absent field and an empty one both give "".
std::string HTTPAnswer::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

errutil::Result<HTTPAnswer> Send(uint16_t port, const std::string& method,
                                 const std::string& target, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
  Socket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return errutil::Fail(SysErr("socket"));
  // The limit holds for each recv, not for the whole answer.
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr = Loopback(port);
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return errutil::Fail(SysErr("connect"));
  }

  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
  // A POST without a body still announces a length of 0.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // The read loop ends only when the peer closes; a connection kept open would run into the
  // receive timeout instead.
  request += "Connection: close\r\n\r\n" + body;
  // send may take only part of the request, so the loop resumes at `sent`. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a SIGPIPE that would end the test process.
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errutil::Fail(SysErr("send"));
    sent += static_cast<size_t>(n);
  }

  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errutil::Fail(SysErr("recv"));
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  return Parse(raw);
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The port is
// released on return, so another process could take it before the caller does.
errutil::Result<uint16_t> FreePort() {
  Socket s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return errutil::Fail(SysErr("socket"));
  sockaddr_in addr = Loopback(0);
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return errutil::Fail(SysErr("bind"));
  }
  socklen_t len = sizeof addr;
  if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return errutil::Fail(SysErr("getsockname"));
  }
  return ntohs(addr.sin_port);
}

}  // namespace kolvarine::e2e
