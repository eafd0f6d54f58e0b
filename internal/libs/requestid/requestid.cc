#include "internal/libs/requestid/requestid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kolvarine::requestid {
namespace {

// The id as the context holds it: inline when short, as every id made here is.
struct RequestID {
  std::array<char, 48> text{};
  size_t size = 0;
  std::string long_text;  // an id longer than `text`

  std::string_view view() const {
    return size > text.size() ? std::string_view(long_text) : std::string_view(text.data(), size);
  }
};

constexpr std::string_view kIdStart = "req-";
constexpr size_t kRandomChars = 14;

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

namespace {

// Writes a fresh id, "req-<prefix><random>", to `out`, which has room for
// IdSize(prefix) characters.
size_t IdSize(std::string_view prefix) { return kIdStart.size() + prefix.size() + kRandomChars; }
void WriteNew(std::string_view prefix, char* out) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::array<uint8_t, kIdBytes> bytes = RandomBytes();
  out = std::copy(kIdStart.begin(), kIdStart.end(), out);
  out = std::copy(prefix.begin(), prefix.end(), out);
  // 72 bits read 5 at a time give 15 characters; the id keeps the first 14.
  uint32_t buffer = 0;
  int bits = 0;
  size_t written = 0;
  for (uint8_t b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5 && written < kRandomChars) {
      *out++ = kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
      ++written;
    }
  }
}

context::Context WithHeld(const context::Context& ctx, RequestID id) {
  return ctx.WithHeldValueAt<RequestID>(std::move(id));
}

}  // namespace

std::string New(std::string_view prefix) {
  std::string out(IdSize(prefix), '\0');
  WriteNew(prefix, out.data());
  return out;
}

context::Context WithNewRequestID(const context::Context& ctx, std::string_view prefix) {
  RequestID id;
  id.size = IdSize(prefix);
  if (id.size <= id.text.size()) {
    WriteNew(prefix, id.text.data());
  } else {
    id.long_text = New(prefix);
  }
  return WithHeld(ctx, std::move(id));
}

context::Context WithRequestID(const context::Context& ctx, std::string id) {
  RequestID held;
  held.size = id.size();
  if (held.size <= held.text.size()) {
    std::copy(id.begin(), id.end(), held.text.begin());
  } else {
    held.long_text = std::move(id);
  }
  return WithHeld(ctx, std::move(held));
}

std::string FromContext(const context::Context& ctx) { return std::string(View(ctx)); }

std::string_view View(const context::Context& ctx) {
  // The context holds the id, so the view lives as long as the context does.
  const RequestID* id = ctx.FindAt<RequestID, RequestID>();
  return id ? id->view() : std::string_view();
}

}  // namespace kolvarine::requestid
