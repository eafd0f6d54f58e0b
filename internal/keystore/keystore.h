#ifndef KOLVARINE_INTERNAL_KEYSTORE_KEYSTORE_H_
#define KOLVARINE_INTERNAL_KEYSTORE_KEYSTORE_H_

// The key-value store: a few Redis commands under plain names. Callers build
// full keys; the client's errors come back unchanged.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::keystore {

class KeyStore {
 public:
  explicit KeyStore(std::shared_ptr<redis::Client> client);

  // DEL key: the number of keys removed.
  errutil::Result<int64_t> DeleteItem(const context::Context& ctx, const std::string& key);
  // One DEL of all `keys`; 0 and no command for none.
  errutil::Result<int64_t> DeleteItems(const context::Context& ctx,
                                       const std::vector<std::string>& keys);
  // GET; a missing key gives an empty text.
  errutil::Result<std::string> GetItem(const context::Context& ctx, const std::string& key);
  // INCRBY: the new value.
  errutil::Result<int64_t> IncrementBy(const context::Context& ctx, const std::string& key,
                                       int64_t n);
  // EXPIRE in whole seconds (a positive `ttl` below one second counts as one):
  // whether the key exists and got the expiry.
  errutil::Result<bool> SetExpiry(const context::Context& ctx, const std::string& key,
                                  std::chrono::milliseconds ttl);
  // SET without expiry.
  errutil::Status SetItem(const context::Context& ctx, const std::string& key,
                          const std::string& value);
  // SET with EX when `ttl` is whole seconds, else PX; a `ttl` of 0 or less
  // sets no expiry.
  errutil::Status SetItemWithExpiry(const context::Context& ctx, const std::string& key,
                                    std::chrono::milliseconds ttl, const std::string& value);
  // SET NX with EX or PX, or SETNX when `ttl` is 0: whether the key was set.
  errutil::Result<bool> SetItemWithExpiryNX(const context::Context& ctx, const std::string& key,
                                            std::chrono::milliseconds ttl,
                                            const std::string& value);
  // EVAL script numkeys key... arg...: the script's reply (an error reply fails
  // with the server's text). The keys must share one hash slot on a cluster.
  errutil::Result<redis::Reply> Eval(const context::Context& ctx, const std::string& script,
                                     const std::vector<std::string>& keys,
                                     const std::vector<std::string>& args);
  // XADD stream id field value ...: the id of the new entry.
  errutil::Result<std::string> StreamAdd(
      const context::Context& ctx, const std::string& stream, const std::string& id,
      const std::vector<std::pair<std::string, std::string>>& fields);

 private:
  std::shared_ptr<redis::Client> client_;
};

}  // namespace kolvarine::keystore

#endif  // KOLVARINE_INTERNAL_KEYSTORE_KEYSTORE_H_
