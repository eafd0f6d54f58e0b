/*
 * Joins the tag, the queue name and a kind into a Redis key, and adds the task name and a payload
 * hash for a uniqueness lock.
 */
#include "internal/queue/keys.h"

#include <openssl/sha.h>

#include "internal/libs/hex/hex.h"

namespace kolvarine::queue {

std::string Keys::Key(std::string_view queue, std::string_view kind) const {
  std::string key = tag_;
  key.append(queue).append(":").append(kind);
  return key;
}

std::string Keys::Unique(std::string_view queue, std::string_view task,
                         std::string_view payload) const {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The hash adds the same length whatever the payload's size: 32 digest bytes become 64 hex
  // digits.
  SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
  std::string key = Key(queue, "unique");
  key.append(":").append(task).append(":").append(
      hex::Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
  return key;
}

}  // namespace kolvarine::queue
