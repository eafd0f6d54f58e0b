#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_CODEC_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_CODEC_H_

// The wire format, through hiredis's codec only: its argv formatter for
// requests and its reader for replies. No hiredis I/O is used.
//
// Replies come from the network, so the reader first checks every header line
// itself (lengths, counts, nesting) and only then hands the bytes to hiredis:
// a hostile or broken server gets a protocol error, never a huge allocation or
// an overflow inside the parser.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/redis/reply.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::redis {

// Appends the request `args` to `out`. Each argument is one bulk string, so no
// argument can change what the command does.
errutil::Status AppendCommand(const Args& args, std::string& out);

// What a reply may hold at most. Each element costs far more memory once
// parsed than on the wire, so besides each array's count the whole reply's
// elements and bytes are capped: a server cannot make the client hold more
// than about 1.5 GiB for one reply, however long it keeps sending.
struct ReplyLimits {
  int64_t max_bulk = 512LL << 20;          // the server's own largest value
  int64_t max_elements = 1LL << 24;        // per array
  int64_t max_total_elements = 1LL << 22;  // in one reply, nested ones included
  int64_t max_reply_bytes = 1LL << 30;     // one reply on the wire
  size_t max_depth = 7;                    // nested arrays (hiredis's own limit)
  size_t max_line = 64 << 10;              // status, error and header lines
};

// Turns received bytes into replies, one at a time, across any split of the
// byte stream.
class ReplyReader {
 public:
  explicit ReplyReader(ReplyLimits limits = {});
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // A protocol error is final: the connection is unusable after it.
  errutil::Status Feed(const char* data, size_t size);
  // The next complete reply, nullopt when more bytes are needed, or a protocol
  // error.
  errutil::Result<std::optional<Reply>> Next();
  // Whether every byte fed so far belonged to a reply already taken by Next.
  // Bytes beyond the replies a caller waited for mean the stream is out of
  // step with the requests (a broken server), so the connection must go.
  bool Idle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_CODEC_H_
