/*
 * Runs one HTTP exchange at a time on a reused libcurl handle and returns the answer or a one-line
 * error. Do checks that it can start, works out the time limit, resets the handle and sets its
 * options afresh, then blocks in curl_easy_perform. During that call libcurl runs OnHeader, OnBody
 * and OnProgress, which share one Exchange on Do's stack: they fill the response or stop the
 * transfer, the first two leaving a flag that says why. Do reads those flags before libcurl's own
 * code, since a stop from a callback arrives there only as a general error.
 */
#include "internal/libs/httpclient/client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace kolvarine::httpclient {
namespace {

using errutil::Err;
using errutil::Fail;

// How many response headers, and how many bytes of them, an answer may carry.
constexpr size_t kMaxHeaderCount = 100;
constexpr size_t kMaxHeaderBytes = 64 << 10;

// Clients may be built on several threads, while the global set-up has to run once, before the
// first curl_easy_init.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://host[:port]" of `url`, for error texts: a path or query may carry an
// identifier worth keeping out of logs.
std::string Origin(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return "(invalid URL)";
  std::string out(parsed->scheme());
  out += "://";
  // Host and port only, without a user:password part that the URL may hold.
  out += parsed->encoded_host_and_port();
  return out;
}

// A header list whose texts are wiped before libcurl frees them.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    // The wipe uses OPENSSL_cleanse because a plain memset on memory about to be freed may be
    // optimised away.
    for (curl_slist* l = list; l != nullptr; l = l->next) OPENSSL_cleanse(l->data, strlen(l->data));
    curl_slist_free_all(list);
  }
  bool Append(const std::string& line) {
    // curl_slist_append copies the line and returns null when memory runs out. The list is
    // replaced only on success, so the destructor can still free the old one.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// What the callbacks of one exchange share.
struct Exchange {
  const context::Context* ctx;
  size_t max_body;
  Response response;
  size_t header_bytes = 0;
  bool too_large = false;
  bool bad_headers = false;
};

// libcurl always passes 1 as the size argument, so n is the byte count. With a limit of 1024 and
// 1000 bytes held, a piece of 100 is dropped whole and stops the transfer.
size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->response.body.size() + n > x->max_body) {
    x->too_large = true;
    return 0;  // aborts the transfer
  }
  x->response.body.Append({data, n});
  return n;
}

size_t OnHeader(char* data, size_t, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->header_bytes += n;
  if (x->header_bytes > kMaxHeaderBytes || x->response.headers.size() >= kMaxHeaderCount) {
    x->bad_headers = true;
    return 0;
  }
  std::string_view line(data, n);
  // A new status line (after an interim answer) starts the header set again.
  if (line.starts_with("HTTP/")) {
    // header_bytes is not reset, so interim answers count towards the same byte limit.
    x->response.headers.clear();
    return n;
  }
  // Only the first colon splits, so a value may hold more: "X-Time: 10:30\r\n" gives "X-Time" and
  // "10:30".
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;  // the blank line at the end
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
      s.remove_suffix(1);
    }
    return s;
  };
  x->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
  return n;
}

// Ends the transfer once the caller's context is done.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl also asks while no data moves, about once a second, so a cancel may take that long to
  // be noticed.
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

// A line break inside a name or value would end the header early and send the rest as a line of
// its own.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

Header::~Header() { OPENSSL_cleanse(value.data(), value.size()); }

// The result points into this Response and must not outlive it. An empty result can also mean a
// header that is present without a value.
std::string_view Response::HeaderValue(std::string_view name) const {
  for (const Header& h : headers) {
    if (boost::algorithm::iequals(h.name, name)) return h.value;
  }
  return {};
}

struct Client::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Client::Client(Transport transport) : transport_(std::move(transport)) {
  InitCurlOnce();
  handle_ = std::make_unique<Handle>();
  // A null handle is not reported here; Do checks for it and returns an error.
  handle_->curl = curl_easy_init();
}

// Defaulted here because unique_ptr can delete a Handle only where its definition is known.
Client::~Client() = default;

void Client::Close() { handle_.reset(); }

errutil::Result<Response> Client::Do(const context::Context& ctx, const Request& request) {
  const std::string what = request.method + " " + Origin(request.url);
  auto failed = [&](std::string_view reason) {
    return Fail(Err(what + ": " + std::string(reason)));
  };

  if (handle_ == nullptr || handle_->curl == nullptr) return failed("HTTP client is closed");
  if (ctx.Done()) return failed(ctx.ErrText());
  // libcurl reads a zero time-out as none at all.
  std::chrono::milliseconds timeout = std::max(request.timeout, std::chrono::milliseconds(1));
  bool deadline_bound = false;  // the context's deadline comes first
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - context::Clock::now());
    // With a 10 s time-out and 200 ms left, the limit becomes about 200 ms. A deadline just passed
    // leaves zero or less, which is raised to 1 ms.
    if (left < timeout) {
      timeout = std::max(left, std::chrono::milliseconds(1));
      deadline_bound = true;
    }
  }

  CURL* c = handle_->curl;
  // Drops the previous request's options but keeps open connections for reuse, so everything a
  // request needs must be set again below.
  curl_easy_reset(c);
  Exchange x{.ctx = &ctx, .max_body = request.max_response_bytes, .response = {}};
  char error_text[CURL_ERROR_SIZE] = {};

  // libcurl stores only the pointer to this list and to connect_to, so both must live until
  // curl_easy_perform returns.
  HeaderList headers;
  bool headers_ok = true;
  for (const Header& h : request.headers) {
    if (HasLineBreak(h.name) || HasLineBreak(h.value)) return failed("invalid header");
    headers_ok = headers_ok && headers.Append(h.name + ": " + h.value);
  }
  // No "Expect: 100-continue" pause before larger bodies, and no form type unless
  // the caller names one.
  headers_ok = headers_ok && headers.Append("Expect:");
  const bool typed = std::any_of(
      request.headers.begin(), request.headers.end(),
      [](const Header& h) { return boost::algorithm::iequals(h.name, "Content-Type"); });
  if (request.method != "GET" && !typed) {
    // A name with nothing after the colon makes libcurl leave out the header it would add by
    // itself.
    headers_ok = headers_ok && headers.Append("Content-Type:");
  }
  HeaderList connect_to;
  for (const std::string& entry : transport_.connect_to) {
    headers_ok = headers_ok && connect_to.Append(entry);
  }
  if (!headers_ok) return failed("out of memory");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // One scheme is allowed per request, so a URL of the other kind fails before any connection.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.plain_http ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!transport_.ca_pem.empty()) {
    // NOCOPY leaves the PEM bytes in transport_, which outlives the call. Clearing the file and
    // directory settings below removes the default authorities, so only the given ones count.
    curl_blob blob{transport_.ca_pem.data(), transport_.ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (connect_to.list != nullptr) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.list);
  if (request.plain_http) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals for time-outs, which do not mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // curl_easy_setopt is variadic, so each number must be cast to the exact type libcurl reads.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // Stops early when the announced length is over the limit; OnBody catches answers that announce
  // none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_response_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kolvarine");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // An empty body still needs a pointer, or libcurl waits for a reader.
    static const char kEmpty[] = "";
    // libcurl reads the body in place, without a copy. Its size is given separately because it may
    // contain zero bytes.
    curl_easy_setopt(
        c, CURLOPT_POSTFIELDS,
        request.body.empty() ? kEmpty : reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Changes only the method word; the body goes out as for POST.
    if (request.method == "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    return failed("unsupported method");
  }

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    if (x.too_large) {
      return failed("response body larger than " + std::to_string(request.max_response_bytes) +
                    " bytes");
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
      return failed("response body larger than " + std::to_string(request.max_response_bytes) +
                    " bytes");
    }
    if (x.bad_headers) return failed("response headers too large");
    if (ctx.Done()) return failed(ctx.ErrText());
    // The limit was cut to whole milliseconds, so libcurl can time out just before ctx.Done()
    // turns true. The flag still puts this down to the deadline.
    if (code == CURLE_OPERATION_TIMEDOUT && deadline_bound) {
      return failed("context deadline exceeded");
    }
    return failed(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.response.status);
  return std::move(x.response);
}

std::string Excerpt(std::string_view text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (text.size() > max) out += "...";
  return out;
}

void AppendFormEscaped(std::string_view text, cipher::SecretBytes& out) {
  const size_t at = out.size();
  // Measuring first lets encode write straight into out, with no temporary copy of a possible
  // secret. "a b" needs 5 bytes, since the blank becomes %20.
  const size_t n = boost::urls::encoded_size(text, boost::urls::unreserved_chars);
  out.resize(at + n);
  boost::urls::encode(reinterpret_cast<char*>(out.data()) + at, n, text,
                      boost::urls::unreserved_chars);
}

}  // namespace kolvarine::httpclient
