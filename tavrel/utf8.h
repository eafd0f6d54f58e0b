// UTF-8 decoding, shared by the quoting of messages and the JSON reader.
// Not part of the public interface.
#ifndef TAVREL_UTF8_H_
#define TAVREL_UTF8_H_

#include <cstddef>
#include <string_view>

namespace tavrel {

// The length of the valid UTF-8 sequence at the start of s, storing its code
// point in rune; 0 when s is empty or starts with no valid sequence (overlong
// forms, surrogates and code points beyond U+10FFFF are invalid).
std::size_t DecodeRune(std::string_view s, char32_t& rune);

}  // namespace tavrel

#endif  // TAVREL_UTF8_H_
