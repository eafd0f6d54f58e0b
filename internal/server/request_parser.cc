/*
 * Turns the callbacks of Beast's parser into a filled Request, or stops the parse with a
 * ParseError. The request line comes first, then the fields one by one, then the end of the
 * header, so the field callback only counts and collects, and on_header_impl gives the verdict
 * once all fields are in.
 */
#include "internal/server/request_parser.h"

#include <new>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "internal/server/target.h"

namespace kolvarine::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

class ParseCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "kolvarine.http"; }
  std::string message(int e) const override {
    switch (static_cast<ParseError>(e)) {
      case ParseError::kUnknownCoding:
        return "unknown transfer coding";
      case ParseError::kBadFraming:
        return "invalid transfer coding";
      case ParseError::kBadHost:
        return "missing or repeated Host";
      case ParseError::kOverBudget:
        return "request body does not fit";
    }
    return "request error";
  }
};

}  // namespace

boost::system::error_code make_error_code(ParseError e) {
  // Static because an error_code keeps only a pointer to its category.
  static const ParseCategory category;
  return {static_cast<int>(e), category};
}

void RequestParser::on_request_impl(http::verb, beast::string_view method_str,
                                    beast::string_view target, int version, beast::error_code&) {
  version_ = version;
  req_.method.assign(method_str.data(), method_str.size());
  req_.target.assign(target.data(), target.size());
  SplitTarget(req_.target, req_.path, req_.raw_query);
}

void RequestParser::on_field_impl(http::field name, beast::string_view name_string,
                                  beast::string_view value, beast::error_code&) {
  switch (name) {
    case http::field::host:
      ++hosts_;
      break;
    case http::field::transfer_encoding:
      if (has_codings_) codings_ += ',';
      codings_.append(value.data(), value.size());
      // Set for an empty value too, so on_header_impl still sees that a Transfer-Encoding was sent
      // and refuses it.
      has_codings_ = true;
      break;
    case http::field::expect:
      expects_continue_ = beast::iequals(value, "100-continue");
      break;
    default:
      break;
  }
  req_.header.Add(std::string_view(name_string.data(), name_string.size()),
                  std::string_view(value.data(), value.size()));
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  // hosts_ counts fields, not distinct values, so two equal Host lines fail too; HTTP/1.0 passes
  // with any number.
  if (version_ >= 11 && hosts_ != 1) {
    ec = ParseError::kBadHost;
    return;
  }
  if (!has_codings_) return;
  // A single chunked, the one coding that frames the body, is all that is
  // understood; anything else leaves the body's end to guesswork.
  int chunked = 0, others = 0;
  bool chunked_last = false;
  for (auto coding : http::token_list(codings_)) {
    chunked_last = beast::iequals(coding, "chunked");
    if (chunked_last) {
      ++chunked;
    } else {
      ++others;
    }
  }
  // Framing is judged first: "chunked, gzip" leaves chunked_last false and is kBadFraming, while
  // "gzip, chunked" gets past this test and is kUnknownCoding. A sum of 0 means the fields named
  // no coding at all.
  if (version_ < 11 || chunked > 1 || (chunked == 1 && !chunked_last) || chunked + others == 0) {
    ec = ParseError::kBadFraming;
  } else if (others > 0) {
    ec = ParseError::kUnknownCoding;
  }
}

size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
  // GrowTo is given the new total, not the piece: with 4096 bytes stored and 1000 arriving, it is
  // asked for 5096.
  if (!body_bytes_.GrowTo(req_.body.size() + body.size())) {
    ec = ParseError::kOverBudget;
    return 0;
  }
  // A failed allocation is reported like a spent budget, so that no bad_alloc passes up through
  // Beast's parser.
  try {
    req_.body.append(body.data(), body.size());
  } catch (const std::bad_alloc&) {
    ec = ParseError::kOverBudget;
    return 0;
  }
  return body.size();
}

}  // namespace kolvarine::server
