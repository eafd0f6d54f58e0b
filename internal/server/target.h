#ifndef KOLVARINE_INTERNAL_SERVER_TARGET_H_
#define KOLVARINE_INTERNAL_SERVER_TARGET_H_

// The request-target of a request line, taken apart. Any thread may call these.

#include <string>
#include <string_view>

namespace kolvarine::server {

// Splits a request-target into its path, as sent, and its query without the "?".
// An absolute target ("http://host/a?b") is reduced to its path first ("/" when it
// has none). Nothing is decoded: "%2F" stays three characters, so that it never
// acts as a separator.
void SplitTarget(std::string_view target, std::string& path, std::string& raw_query);

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view in);

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_TARGET_H_
