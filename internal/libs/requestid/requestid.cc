#include "internal/libs/requestid/requestid.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kolvarine::requestid {
namespace {

struct RequestID {
  std::string value;
};

}  // namespace

std::string New(std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::array<uint8_t, 9> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system random source failing is not recoverable in a useful way; an id
    // still has to be unique enough to find a request in the log.
    for (auto& b : bytes) b = static_cast<uint8_t>(std::rand());
  }
  std::string out = "req-";
  out.append(prefix);
  // 72 bits read 5 at a time give 15 characters; the id keeps the first 14.
  uint32_t buffer = 0;
  int bits = 0;
  int written = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5 && written < 14) {
      out.push_back(kAlphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
      ++written;
    }
  }
  return out;
}

context::Context WithRequestID(const context::Context& ctx, std::string id) {
  return ctx.WithValue<RequestID>(std::make_shared<const RequestID>(RequestID{std::move(id)}));
}

std::string FromContext(const context::Context& ctx) {
  auto id = ctx.Value<RequestID>();
  return id ? id->value : std::string();
}

}  // namespace kolvarine::requestid
