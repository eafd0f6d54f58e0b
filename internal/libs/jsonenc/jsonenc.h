#ifndef KOLVARINE_INTERNAL_LIBS_JSONENC_JSONENC_H_
#define KOLVARINE_INTERNAL_LIBS_JSONENC_JSONENC_H_

// The one JSON writer of the server, used for response bodies and log lines alike.
// Output is compact; keys keep their insertion order; inside texts the characters
// <, > and & are written as \u003c, \u003e and \u0026 (so a body is safe to embed
// in HTML), U+2028 and U+2029 are escaped, and invalid UTF-8 becomes U+FFFD.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace kolvarine::jsonenc {

// Appends the encoding of `value` to `out`.
void Append(std::string& out, const boost::json::value& value);
// Appends `text` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view text);
// Appends a 64-bit float as the shortest text that reads back to the same value
// (exponent form below 1e-6 and from 1e21 on); NaN and infinities as null.
void AppendDouble(std::string& out, double value);

// The encoding of `value`, without a trailing newline.
std::string Encode(const boost::json::value& value);

}  // namespace kolvarine::jsonenc

#endif  // KOLVARINE_INTERNAL_LIBS_JSONENC_JSONENC_H_
