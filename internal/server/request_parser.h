#ifndef KOLVARINE_INTERNAL_SERVER_REQUEST_PARSER_H_
#define KOLVARINE_INTERNAL_SERVER_REQUEST_PARSER_H_

// Reads one HTTP/1.x request off the wire straight into a Request, on Beast's
// parser. Besides what Beast checks, it refuses what would make the request's end
// uncertain or its target ambiguous (RFC 9112 sections 3.2 and 6):
//   - a Transfer-Encoding that is anything but a single "chunked", or any
//     Transfer-Encoding in HTTP/1.0: kUnknownCoding when a coding other than
//     chunked is named, else kBadFraming;
//   - an HTTP/1.1 request without exactly one Host: kBadHost.
// The body grows as its bytes arrive, each byte taken from the shared budget
// first; a body the budget cannot hold fails with kOverBudget.
// Used on one connection's I/O thread only.

#include <cstdint>
#include <string>
#include <system_error>

#include <boost/beast/http/basic_parser.hpp>

#include "internal/server/http.h"
#include "internal/server/memory_budget.h"

namespace kolvarine::server {

enum class ParseError { kUnknownCoding = 1, kBadFraming, kBadHost, kOverBudget };
boost::system::error_code make_error_code(ParseError e);

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `out`, which must outlive the parser's use.
  RequestParser(Request& out, MemoryBudget& budget) : req_(out), body_bytes_(&budget) {}

  // After the header: 10 or 11, and whether the peer sent "Expect: 100-continue".
  unsigned version() const { return version_ == 10 ? 10 : 11; }
  bool expects_continue() const { return expects_continue_; }
  // The budget held for the body read so far; it should go with the body.
  Reservation TakeBodyReservation() { return std::move(body_bytes_); }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                            boost::beast::error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  Request& req_;
  Reservation body_bytes_;
  int version_ = 11;
  int hosts_ = 0;
  bool expects_continue_ = false;
  // The codings of every Transfer-Encoding field, in order, comma-joined.
  std::string codings_;
  bool has_codings_ = false;
};

}  // namespace kolvarine::server

namespace boost::system {
template <>
struct is_error_code_enum<kolvarine::server::ParseError> : std::true_type {};
}  // namespace boost::system

#endif  // KOLVARINE_INTERNAL_SERVER_REQUEST_PARSER_H_
