/*
 * Runs the queue's Lua scripts by their SHA-1 and sends the whole source only when the server does
 * not know it. Each script is filled in, hashed and built once, at its first use, and then kept
 * until the process ends. Redis runs a script with no other command in between, so its checks and
 * writes act as one step.
 */
#include "internal/queue/scripts.h"

#include <openssl/sha.h>

#include "internal/libs/hex/hex.h"
#include "internal/queue/keys.h"

namespace kolvarine::queue {

Script::Script(std::string_view source) : source_(source) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(source_.data()), source_.size(), digest);
  sha1_ = hex::Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

errutil::Result<redis::Reply> Script::Run(redis::Client& client, const context::Context& ctx,
                                          const std::vector<std::string>& keys,
                                          const std::vector<std::string>& args) const {
  redis::Args command;
  command.reserve(3 + keys.size() + args.size());
  command.push_back("EVALSHA");
  command.push_back(sha1_);
  command.push_back(std::to_string(keys.size()));
  command.insert(command.end(), keys.begin(), keys.end());
  command.insert(command.end(), args.begin(), args.end());
  auto reply = client.Do(ctx, command);
  if (reply) return reply;
  const auto* server = reply.error().As<redis::ServerError>();
  // NOSCRIPT means that nothing ran, so sending the script again cannot apply it twice. After
  // other errors, such as a lost connection, it may have run, so they go to the caller.
  if (server == nullptr || server->Code() != "NOSCRIPT") return reply;
  // EVAL runs the script and leaves it cached for the next EVALSHA.
  command[0] = "EVAL";
  command[1] = source_;
  return client.Do(ctx, command);
}

namespace scripts {

namespace {

// The group and field names are fixed; they are written into the scripts as
// Lua texts in place of @group@ and @field@.
std::string Fill(std::string_view source) {
  std::string out;
  for (size_t i = 0; i < source.size(); ++i) {
    if (source.substr(i, 7) == "@group@") {
      out.append("'").append(kGroup).append("'");
      // Six here and one from the loop's ++i skip the placeholder's seven characters.
      i += 6;
    } else if (source.substr(i, 7) == "@field@") {
      out.append("'").append(kMessageField).append("'");
      i += 6;
    } else {
      out.push_back(source[i]);
    }
  }
  return out;
}

}  // namespace

const Script& Enqueue() {
  static const Script* script = new Script(Fill(R"lua(
if KEYS[3] and not redis.call('SET', KEYS[3], ARGV[3], 'NX', 'PX', ARGV[4]) then
  return 0
end
if ARGV[2] ~= '0' then
  redis.call('ZADD', KEYS[2], ARGV[2], ARGV[1])
else
  redis.call('XADD', KEYS[1], '*', @field@, ARGV[1])
end
return 1
)lua"));
  return *script;
}

const Script& Finish() {
  // XACK comes first, so a worker that lost the entry changes nothing. Trimming by rank drops the
  // lowest scores: a limit of 10000 removes ranks 0 to -10001 and keeps the 10000 highest. The
  // lock is deleted only while it holds this task's id, as it may have expired and been taken by
  // another task.
  static const Script* script = new Script(Fill(R"lua(
if redis.call('XACK', KEYS[1], @group@, ARGV[1]) == 0 then
  return 0
end
redis.call('XDEL', KEYS[1], ARGV[1])
if ARGV[3] ~= '0' then
  redis.call('ZADD', KEYS[2], ARGV[3], ARGV[2])
  if ARGV[5] ~= '0' then
    redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', '(' .. ARGV[5])
  end
  if ARGV[4] ~= '0' then
    redis.call('ZREMRANGEBYRANK', KEYS[2], 0, -tonumber(ARGV[4]) - 1)
  end
end
if KEYS[3] and redis.call('GET', KEYS[3]) == ARGV[6] then
  redis.call('DEL', KEYS[3])
end
return 1
)lua"));
  return *script;
}

const Script& ReleaseConsumer() {
  // Acknowledged entries leave the pending list, so each round sees the next ones: 250 entries
  // take rounds of 100, 100 and 50, and an empty one ends the loop. The consumer is removed last,
  // because DELCONSUMER discards whatever is still pending for it.
  static const Script* script = new Script(Fill(R"lua(
local n = 0
while true do
  local pending = redis.call('XPENDING', KEYS[1], @group@, '-', '+', 100, ARGV[1])
  if #pending == 0 then break end
  for _, p in ipairs(pending) do
    local entry = redis.call('XRANGE', KEYS[1], p[1], p[1])
    redis.call('XACK', KEYS[1], @group@, p[1])
    redis.call('XDEL', KEYS[1], p[1])
    if entry[1] then
      redis.call('XADD', KEYS[1], '*', unpack(entry[1][2]))
      n = n + 1
    end
  end
end
redis.call('XGROUP', 'DELCONSUMER', KEYS[1], @group@, ARGV[1])
return n
)lua"));
  return *script;
}

const Script& Forward() {
  // Takes the lowest scores first. ZREM needs at least one member, hence the check for an empty
  // result.
  static const Script* script = new Script(Fill(R"lua(
local due = redis.call('ZRANGE', KEYS[2], '-inf', ARGV[1], 'BYSCORE', 'LIMIT', 0, ARGV[2])
for _, m in ipairs(due) do
  redis.call('XADD', KEYS[1], '*', @field@, m)
end
if #due > 0 then
  redis.call('ZREM', KEYS[2], unpack(due))
end
return #due
)lua"));
  return *script;
}

}  // namespace scripts

}  // namespace kolvarine::queue
