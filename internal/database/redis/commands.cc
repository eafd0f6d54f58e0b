/*
 * Answers questions about a command from its name and arguments alone, using fixed tables and a
 * few special cases, and reads the meaning of some server error texts. Lookups go through
 * CommandName, so spelling in lower or mixed case does not matter, and a command missing from a
 * table gets the cautious answer: not retry-safe, not shareable, no known keys, no split. The
 * tables are built on first use and only read afterwards, so calls keep no state between them and
 * can run from several threads. The redirect and error functions look only at error replies and
 * judge them by how the text begins.
 */
#include "internal/database/redis/commands.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace kolvarine::redis {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold when an argument carries arbitrary bytes.
std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Commands whose repetition changes nothing: reads, and writes that set an
// absolute state with an answer that does not depend on the previous state.
// clang-format off
const std::unordered_set<std::string>& RetrySafe() {
  // Allocated once and never deleted, so the table stays valid for code that still runs while
  // static objects are being destroyed. The other tables here do the same.
  static const auto* set = new std::unordered_set<std::string>{
      "PING", "ECHO", "GET", "MGET", "STRLEN", "GETRANGE", "EXISTS", "TYPE", "TTL", "PTTL",
      "EXPIRETIME", "HGET", "HMGET", "HGETALL", "HKEYS", "HVALS", "HLEN", "HEXISTS", "HSTRLEN",
      "LRANGE", "LLEN", "LINDEX", "LPOS", "SMEMBERS", "SISMEMBER", "SMISMEMBER", "SCARD",
      "SRANDMEMBER", "ZRANGE", "ZRANGEBYSCORE", "ZREVRANGE", "ZSCORE", "ZMSCORE", "ZCARD",
      "ZCOUNT", "ZRANK", "ZREVRANK", "XRANGE", "XREVRANGE", "XLEN", "XPENDING", "XINFO",
      "SCAN", "SSCAN", "HSCAN", "ZSCAN", "KEYS", "DBSIZE", "INFO", "TIME", "ROLE",
      "COMMAND", "EVALSHA_RO", "EVAL_RO", "MSET", "HMSET"};
  return *set;
}

// Commands that answer at once and leave nothing behind on the connection.
const std::unordered_set<std::string>& Shareable() {
  // Only the name is looked up, so a command that blocks with certain options must stay out
  // altogether: XREAD is absent even though it blocks only with BLOCK. Add a name here only if no
  // form of it blocks or changes the connection.
  static const auto* set = new std::unordered_set<std::string>{
      "PING", "ECHO", "TIME", "ASKING", "GET", "SET", "SETNX", "SETEX", "PSETEX", "GETSET",
      "GETDEL", "GETEX", "GETRANGE", "SETRANGE", "MGET", "MSET", "MSETNX", "INCR", "INCRBY",
      "INCRBYFLOAT", "DECR", "DECRBY", "APPEND", "STRLEN", "DEL", "UNLINK", "EXISTS", "TOUCH",
      "TYPE", "EXPIRE", "PEXPIRE", "EXPIREAT", "PEXPIREAT", "EXPIRETIME", "TTL", "PTTL",
      "PERSIST", "HGET", "HSET", "HSETNX", "HMSET", "HMGET", "HDEL", "HGETALL", "HINCRBY",
      "HINCRBYFLOAT", "HLEN", "HEXISTS", "HKEYS", "HVALS", "HSTRLEN", "LPUSH", "RPUSH", "LPOP",
      "RPOP", "LRANGE", "LLEN", "LREM", "LTRIM", "LINDEX", "LSET", "SADD", "SREM", "SMEMBERS",
      "SISMEMBER", "SMISMEMBER", "SCARD", "ZADD", "ZREM", "ZRANGE", "ZRANGEBYSCORE", "ZSCORE",
      "ZMSCORE", "ZCARD", "ZCOUNT", "ZINCRBY", "ZRANK", "XADD", "XLEN", "XRANGE", "XREVRANGE",
      "XDEL", "XTRIM", "XACK", "XCLAIM", "XAUTOCLAIM", "XPENDING"};
  return *set;
}

// Positions count from the command name at 0. `first` is the first key, and `step` is the distance
// between keys, 2 where keys alternate with values.
struct KeySpec {
  int first;
  int last;  // -1: the last argument; -2: all but the last
  int step;
};

const std::unordered_map<std::string, KeySpec>& KeySpecs() {
  static const auto* specs = [] {
    auto* m = new std::unordered_map<std::string, KeySpec>;
    for (const char* c :
         {"GET", "SET", "SETNX", "SETEX", "PSETEX", "GETSET", "GETDEL", "GETEX", "GETRANGE",
          "SETRANGE", "INCR", "INCRBY", "INCRBYFLOAT", "DECR", "DECRBY", "APPEND", "STRLEN",
          "EXPIRE", "PEXPIRE", "EXPIREAT", "PEXPIREAT", "EXPIRETIME", "TTL", "PTTL", "PERSIST",
          "TYPE", "DUMP", "RESTORE", "HGET", "HSET", "HSETNX", "HMSET", "HMGET", "HDEL", "HGETALL",
          "HINCRBY", "HINCRBYFLOAT", "HLEN", "HEXISTS", "HKEYS", "HVALS", "HSTRLEN", "HSCAN",
          "LPUSH", "RPUSH", "LPUSHX", "RPUSHX", "LPOP", "RPOP", "LRANGE", "LLEN", "LREM", "LTRIM",
          "LINDEX", "LSET", "LINSERT", "LPOS", "SADD", "SREM", "SMEMBERS", "SISMEMBER",
          "SMISMEMBER", "SCARD", "SPOP", "SRANDMEMBER", "SSCAN", "ZADD", "ZREM", "ZRANGE",
          "ZRANGEBYSCORE", "ZREVRANGE", "ZREMRANGEBYSCORE", "ZREMRANGEBYRANK", "ZSCORE",
          "ZMSCORE", "ZCARD", "ZCOUNT", "ZINCRBY", "ZRANK", "ZREVRANK", "ZPOPMIN", "ZPOPMAX",
          "ZSCAN", "XADD", "XLEN", "XRANGE", "XREVRANGE", "XDEL", "XTRIM", "XACK", "XCLAIM",
          "XAUTOCLAIM", "XPENDING", "XSETID", "PFADD", "PFCOUNT"}) {
      (*m)[c] = {1, 1, 1};
    }
    // Here every argument after the name is a key.
    for (const char* c : {"DEL", "UNLINK", "EXISTS", "TOUCH", "MGET", "WATCH", "SINTER", "SUNION",
                          "SDIFF"}) {
      (*m)[c] = {1, -1, 1};
    }
    (*m)["MSET"] = {1, -1, 2};
    (*m)["MSETNX"] = {1, -1, 2};
    (*m)["BLPOP"] = {1, -2, 1};
    (*m)["BRPOP"] = {1, -2, 1};
    (*m)["RPOPLPUSH"] = {1, 2, 1};
    (*m)["LMOVE"] = {1, 2, 1};
    (*m)["RENAME"] = {1, 2, 1};
    (*m)["XGROUP"] = {2, 2, 1};
    (*m)["XINFO"] = {2, 2, 1};
    return m;
  }();
  return *specs;
}

// clang-format on

std::vector<size_t> FromSpec(const KeySpec& s, size_t n) {
  std::vector<size_t> out;
  // A command too short to hold its first key, such as GET alone with n = 1, yields no positions.
  // This also keeps the n - 1 below from wrapping.
  if (n <= static_cast<size_t>(s.first)) return out;
  size_t last = s.last == -1   ? n - 1
                : s.last == -2 ? (n >= 2 ? n - 2 : 0)
                               : std::min<size_t>(static_cast<size_t>(s.last), n - 1);
  for (size_t i = static_cast<size_t>(s.first); i <= last; i += static_cast<size_t>(s.step)) {
    out.push_back(i);
  }
  return out;
}

// Succeeds only when the whole text is one number that fits: "2" passes, while "", "2x" and "-1"
// fail. `out` is to be used only after a true result.
bool ParseSize(std::string_view s, size_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// An empty command gives an empty name, which no table contains, so callers need no check of their
// own.
std::string CommandName(const Args& args) { return args.empty() ? std::string() : Upper(args[0]); }

bool IsRetrySafe(const Args& args) {
  std::string name = CommandName(args);
  // Options start after the name, key and value, hence index 3; a stored value that happens to
  // read "NX" is at index 2 and is not taken for an option.
  if (name == "SET") {
    // NX, XX and GET make the answer depend on whether an earlier try ran.
    for (size_t i = 3; i < args.size(); ++i) {
      std::string opt = Upper(args[i]);
      if (opt == "NX" || opt == "XX" || opt == "GET") return false;
    }
    return true;
  }
  return RetrySafe().contains(name);
}

// Walks the commands with one flag for being inside a transaction. An empty list is refused.
bool IsShareable(const std::vector<Args>& commands) {
  if (commands.empty()) return false;
  bool in_multi = false;
  for (const auto& c : commands) {
    std::string name = CommandName(c);
    // The test passes for MULTI only while the flag is false and for EXEC only while it is true.
    // MULTI, MULTI fails at the second command (true against false), and a lone EXEC fails at once
    // (false against true).
    if (name == "MULTI" || name == "EXEC") {
      // No nesting, and no EXEC outside a transaction.
      if (in_multi != (name == "EXEC")) return false;
      in_multi = !in_multi;
    } else if (!Shareable().contains(name)) {
      return false;
    }
  }
  return !in_multi;  // never left in MULTI
}

std::vector<size_t> KeyPositions(const Args& args) {
  std::string name = CommandName(args);
  // Scripts and functions state their key count in the third argument. EVAL s 2 a b arg gives
  // positions 3 and 4, and `arg` is not a key. The size bound on the loop keeps positions inside
  // `args` when the count promises more keys than were passed.
  if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" ||
      name == "FCALL" || name == "FCALL_RO") {
    size_t numkeys = 0;
    if (args.size() < 3 || !ParseSize(args[2], numkeys)) return {};
    std::vector<size_t> out;
    for (size_t i = 3; i < args.size() && i < 3 + numkeys; ++i) out.push_back(i);
    return out;
  }
  // After STREAMS come all keys and then equally many ids, so the first half are keys. In XREAD
  // COUNT 1 STREAMS a b 0 0 the word is at 3, four arguments follow, and the keys are at 4 and 5.
  if (name == "XREAD" || name == "XREADGROUP") {
    for (size_t i = 1; i < args.size(); ++i) {
      if (Upper(args[i]) == "STREAMS") {
        size_t rest = args.size() - i - 1;
        std::vector<size_t> out;
        for (size_t k = 0; k < rest / 2; ++k) out.push_back(i + 1 + k);
        return out;
      }
    }
    return {};
  }
  auto it = KeySpecs().find(name);
  if (it == KeySpecs().end()) return {};
  return FromSpec(it->second, args.size());
}

// MSETNX is left at kNone although it takes many keys: it sets all of them or none, which separate
// commands per slot could not keep.
SplitKind SplitKindOf(const Args& args) {
  std::string name = CommandName(args);
  if (name == "DEL" || name == "UNLINK" || name == "EXISTS" || name == "TOUCH") {
    return SplitKind::kSumIntegers;
  }
  if (name == "MGET") return SplitKind::kJoinArrays;
  if (name == "MSET") return SplitKind::kAllOK;
  return SplitKind::kNone;
}

Redirect ParseRedirect(const Reply& reply) {
  // `r` stays at kNone until every check has passed, so a caller never sees a half-filled
  // redirect.
  Redirect r;
  if (!reply.IsError()) return r;
  std::string_view m = reply.str;
  Redirect::Kind kind;
  if (m.starts_with("MOVED ")) {
    kind = Redirect::Kind::kMoved;
    m.remove_prefix(6);
  } else if (m.starts_with("ASK ")) {
    kind = Redirect::Kind::kAsk;
    m.remove_prefix(4);
  } else {
    return r;
  }
  auto space = m.find(' ');
  if (space == std::string_view::npos) return r;
  int slot = 0;
  auto slot_text = m.substr(0, space);
  auto [p, ec] = std::from_chars(slot_text.data(), slot_text.data() + slot_text.size(), slot);
  // Slots run from 0 to 16383. The pointer comparison refuses trailing characters, so "12x" is not
  // read as 12.
  if (ec != std::errc() || p != slot_text.data() + slot_text.size() || slot < 0 || slot >= 16384) {
    return r;
  }
  r.kind = kind;
  r.slot = slot;
  // Everything after the first space is taken as the address, unchecked, so the colons of an IPv6
  // address survive.
  r.addr = std::string(m.substr(space + 1));
  return r;
}

bool IsTransientServerError(const Reply& reply) {
  if (!reply.IsError()) return false;
  std::string_view m = reply.str;
  for (std::string_view p : {"TRYAGAIN", "CLUSTERDOWN", "LOADING", "MASTERDOWN", "READONLY"}) {
    if (m.starts_with(p)) return true;
  }
  return false;
}

// Both prefixes are also in the transient list, so a reply that matches here matches
// IsTransientServerError too; a caller that treats them differently must ask this one first.
bool IsNotMasterError(const Reply& reply) {
  return reply.IsError() && (std::string_view(reply.str).starts_with("READONLY") ||
                             std::string_view(reply.str).starts_with("MASTERDOWN"));
}

}  // namespace kolvarine::redis
