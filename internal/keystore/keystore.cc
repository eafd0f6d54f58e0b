/*
 * Turns each call into a single Redis command, sends it through the shared client and converts the
 * reply to a typed result. No state is kept between calls, and errors go back to the caller
 * through the Result or Status. Expiries arrive in milliseconds, and the methods differ in how
 * they treat zero and fractions of a second.
 */
#include "internal/keystore/keystore.h"

#include "internal/database/redis/reply.h"

namespace kolvarine::keystore {

using errutil::Result;
using errutil::Status;
using std::chrono::milliseconds;

namespace {

// "EX", n when `ttl` is whole seconds, else "PX", n in milliseconds.
std::pair<std::string, std::string> ExpiryArgs(milliseconds ttl) {
  // 5000 ms gives EX 5, while 1500 ms gives PX 1500, so no precision is lost. Both callers handle
  // a zero ttl before coming here, since Redis refuses an expiry of 0.
  if (ttl.count() % 1000 == 0) return {"EX", std::to_string(ttl.count() / 1000)};
  return {"PX", std::to_string(ttl.count())};
}

}  // namespace

KeyStore::KeyStore(std::shared_ptr<redis::Client> client) : client_(std::move(client)) {}

Result<int64_t> KeyStore::DeleteItem(const context::Context& ctx, const std::string& key) {
  // DEL answers with the number of keys removed, so 0 means the key did not exist.
  return redis::AsInteger(client_->Do(ctx, {"DEL", key}));
}

Result<int64_t> KeyStore::DeleteItems(const context::Context& ctx,
                                      const std::vector<std::string>& keys) {
  // Redis rejects DEL without keys, so an empty list is answered here without a round trip.
  if (keys.empty()) return 0;
  redis::Args args{"DEL"};
  args.insert(args.end(), keys.begin(), keys.end());
  return redis::AsInteger(client_->Do(ctx, args));
}

Result<std::string> KeyStore::GetItem(const context::Context& ctx, const std::string& key) {
  KV_ASSIGN_OR_RETURN(auto v, redis::AsOptionalString(client_->Do(ctx, {"GET", key})));
  // A missing key reads as an empty string, so callers cannot tell it from a stored empty value.
  return std::move(v).value_or(std::string());
}

Result<int64_t> KeyStore::IncrementBy(const context::Context& ctx, const std::string& key,
                                      int64_t n) {
  // INCRBY counts a missing key as 0 and answers with the new value; a negative n subtracts.
  return redis::AsInteger(client_->Do(ctx, {"INCRBY", key, std::to_string(n)}));
}

Result<bool> KeyStore::SetExpiry(const context::Context& ctx, const std::string& key,
                                 milliseconds ttl) {
  // Truncates to whole seconds: 1999 ms becomes 1, and 400 ms becomes 0, which the next step
  // raises to 1. A zero or negative ttl goes through, and EXPIRE then deletes the key.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  // Rounding a short positive expiry down to 0 would delete the key at once.
  if (ttl.count() > 0 && seconds == 0) seconds = 1;
  return redis::AsBool(client_->Do(ctx, {"EXPIRE", key, std::to_string(seconds)}));
}

Status KeyStore::SetItem(const context::Context& ctx, const std::string& key,
                         const std::string& value) {
  // A plain SET also clears any expiry the key had.
  KV_RETURN_IF_ERROR(redis::AsOK(client_->Do(ctx, {"SET", key, value})));
  return {};
}

Status KeyStore::SetItemWithExpiry(const context::Context& ctx, const std::string& key,
                                   milliseconds ttl, const std::string& value) {
  if (ttl.count() <= 0) return SetItem(ctx, key, value);  // no expiry to give
  auto [unit, amount] = ExpiryArgs(ttl);
  // Value and expiry travel in one SET, so the key is never left without its expiry between two
  // commands.
  KV_RETURN_IF_ERROR(redis::AsOK(client_->Do(ctx, {"SET", key, value, unit, amount})));
  return {};
}

Result<bool> KeyStore::SetItemWithExpiryNX(const context::Context& ctx, const std::string& key,
                                           milliseconds ttl, const std::string& value) {
  // SETNX answers 1 or 0, whereas SET with NX answers OK or nil, hence the different reply
  // readers. A zero ttl stores the key without expiry.
  if (ttl.count() == 0) return redis::AsBool(client_->Do(ctx, {"SETNX", key, value}));
  auto [unit, amount] = ExpiryArgs(ttl);
  return redis::AsOK(client_->Do(ctx, {"SET", key, value, unit, amount, "NX"}));
}

Result<redis::Reply> KeyStore::Eval(const context::Context& ctx, const std::string& script,
                                    const std::vector<std::string>& keys,
                                    const std::vector<std::string>& args) {
  // The key count tells Redis where KEYS ends and ARGV begins: two keys and one argument give EVAL
  // script 2 k1 k2 a1.
  redis::Args command{"EVAL", script, std::to_string(keys.size())};
  command.insert(command.end(), keys.begin(), keys.end());
  command.insert(command.end(), args.begin(), args.end());
  return client_->Do(ctx, command);
}

Result<std::string> KeyStore::StreamAdd(
    const context::Context& ctx, const std::string& stream, const std::string& id,
    const std::vector<std::pair<std::string, std::string>>& fields) {
  // An id of "*" makes Redis generate one; the reply is the id of the added entry. XADD needs at
  // least one field, so empty `fields` comes back as an error.
  redis::Args args{"XADD", stream, id};
  for (const auto& [field, value] : fields) {
    args.push_back(field);
    args.push_back(value);
  }
  return redis::AsString(client_->Do(ctx, args));
}

}  // namespace kolvarine::keystore
