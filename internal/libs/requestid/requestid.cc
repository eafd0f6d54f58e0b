#include "internal/libs/requestid/requestid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kolvarine::requestid {
namespace {

struct RequestID {
  std::string value;
};

constexpr size_t kIdBytes = 9;

// The next 9 random bytes for an id. Each thread draws from OpenSSL's generator
// once every few hundred ids rather than once per id, which takes its locks.
std::array<uint8_t, kIdBytes> RandomBytes() {
  constexpr size_t kBatch = 455 * kIdBytes;
  thread_local std::array<uint8_t, kBatch> batch{};
  thread_local size_t used = kBatch;
  if (used == kBatch) {
    if (RAND_bytes(batch.data(), static_cast<int>(batch.size())) != 1) {
      // The system random source failing is not recoverable in a useful way; an
      // id still has to be unique enough to find a request in the log.
      for (auto& b : batch) b = static_cast<uint8_t>(std::rand());
    }
    used = 0;
  }
  std::array<uint8_t, kIdBytes> out;
  std::copy_n(batch.begin() + used, kIdBytes, out.begin());
  used += kIdBytes;
  return out;
}

}  // namespace

std::string New(std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::array<uint8_t, kIdBytes> bytes = RandomBytes();
  std::string out;
  out.reserve(4 + prefix.size() + 14);
  out = "req-";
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

std::string FromContext(const context::Context& ctx) { return std::string(View(ctx)); }

std::string_view View(const context::Context& ctx) {
  // The context holds the id, so the view lives as long as the context does.
  auto id = ctx.Value<RequestID>();
  return id ? std::string_view(id->value) : std::string_view();
}

}  // namespace kolvarine::requestid
