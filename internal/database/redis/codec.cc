/*
 * Encodes requests as RESP arrays of bulk strings and decodes received bytes in two passes. Feed
 * runs each chunk through a Scanner, which carries its parsing state from chunk to chunk, then
 * gives the same bytes to the hiredis reader. Next takes one finished reply from hiredis, copies
 * it into a Reply and frees the original. Idle compares the replies the scanner saw end with those
 * Next handed out. The first protocol error from either pass is stored, and every later Feed and
 * Next returns it.
 */
#include "internal/database/redis/codec.h"

#include <hiredis/hiredis.h>
#include <hiredis/read.h>

#include <charconv>
#include <climits>
#include <string_view>
#include <vector>

namespace kolvarine::redis {

using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// "<prefix><n>\r\n", as RESP writes lengths.
void AppendLength(char prefix, size_t n, std::string& out) {
  // Room for the prefix, the 20 digits of the largest 64-bit size_t and CRLF, 23 bytes in all, so
  // to_chars cannot run out of space.
  char buf[24];
  buf[0] = prefix;
  char* end = std::to_chars(buf + 1, buf + sizeof(buf) - 2, n).ptr;
  *end++ = '\r';
  *end++ = '\n';
  out.append(buf, static_cast<size_t>(end - buf));
}

}  // namespace

// Both checks come before the first append, so a failure leaves `out` unchanged. The arguments GET
// and k become *2, $3, GET, $1 and k, each followed by CRLF.
Status AppendCommand(const Args& args, std::string& out) {
  if (args.empty()) return Fail(Err("redis: empty command"));
  if (args.size() > INT_MAX) return Fail(Err("redis: too many arguments"));
  // Written straight into `out`, without a buffer of its own in between.
  AppendLength('*', args.size(), out);
  for (const auto& a : args) {
    AppendLength('$', a.size(), out);
    out.append(a);
    out.append("\r\n");
  }
  return {};
}

namespace {

// Copies the hiredis tree, so the caller can free it afterwards. Strings are taken by length and
// may hold NUL bytes. The recursion goes as deep as the arrays nest, which the scanner has already
// held to max_depth.
Reply Convert(const redisReply* r) {
  switch (r->type) {
    case REDIS_REPLY_STRING:
      return Reply::String(std::string(r->str, r->len));
    case REDIS_REPLY_STATUS:
      return Reply::Status(std::string(r->str, r->len));
    case REDIS_REPLY_ERROR:
      return Reply::Error(std::string(r->str, r->len));
    case REDIS_REPLY_INTEGER:
      return Reply::Integer(r->integer);
    case REDIS_REPLY_ARRAY: {
      std::vector<Reply> elements;
      elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) elements.push_back(Convert(r->element[i]));
      return Reply::Array(std::move(elements));
    }
    default:
      return Reply::Nil();
  }
}

// Follows the structure of the byte stream (RESP2) without keeping it, and
// refuses what the limits do not allow before hiredis sees it.
class Scanner {
 public:
  explicit Scanner(ReplyLimits limits) : limits_(limits) {}

  // Complete top-level replies seen, and whether a reply is under way.
  uint64_t completed() const { return completed_; }
  // kType alone is not enough: it is also the state before each element of an open array.
  bool between_replies() const { return state_ == State::kType && open_.empty(); }

  // Every Step consumes at least one byte, so the loop ends. The size is tested before the counter
  // is cleared, so the bytes that finish a reply count too.
  Status Scan(std::string_view data) {
    for (size_t i = 0; i < data.size();) {
      const size_t before = i;
      KV_RETURN_IF_ERROR(Step(data, i));
      reply_bytes_ += static_cast<int64_t>(i - before);
      if (reply_bytes_ > limits_.max_reply_bytes) {
        return Fail(Err("redis: protocol error: reply too large"));
      }
      if (between_replies()) reply_bytes_ = 0;
    }
    return {};
  }

 private:
  enum class State { kType, kLine, kBulk, kCR, kLF };

  // Consumes bytes of `data` from `i` on, up to the end of one state.
  Status Step(std::string_view data, size_t& i) {
    switch (state_) {
      case State::kType:
        type_ = data[i++];
        if (type_ != '+' && type_ != '-' && type_ != ':' && type_ != '$' && type_ != '*') {
          return Fail(Errorf("redis: protocol error: unknown reply type byte 0x{:02x}",
                             static_cast<unsigned char>(type_)));
        }
        line_.clear();
        state_ = State::kLine;
        break;
      case State::kLine: {
        // A line may arrive in pieces, which line_ collects. Testing the limit before appending
        // refuses an endless line without waiting for its LF.
        auto nl = data.find('\n', i);
        size_t end = nl == std::string_view::npos ? data.size() : nl;
        if (line_.size() + (end - i) > limits_.max_line) {
          return Fail(Err("redis: protocol error: reply line too long"));
        }
        line_.append(data.substr(i, end - i));
        i = end;
        if (nl == std::string_view::npos) break;
        ++i;
        if (line_.empty() || line_.back() != '\r') {
          return Fail(Err("redis: protocol error: line not ended by CRLF"));
        }
        line_.pop_back();
        KV_RETURN_IF_ERROR(EndLine());
        break;
      }
      case State::kBulk: {
        // The payload is counted, not inspected, so it may contain CRLF or type bytes.
        auto take = static_cast<size_t>(
            std::min<int64_t>(bulk_left_, static_cast<int64_t>(data.size() - i)));
        bulk_left_ -= static_cast<int64_t>(take);
        i += take;
        if (bulk_left_ == 0) state_ = State::kCR;
        break;
      }
      case State::kCR:
        if (data[i++] != '\r') return Fail(Err("redis: protocol error: bulk not ended by CRLF"));
        state_ = State::kLF;
        break;
      case State::kLF:
        if (data[i++] != '\n') return Fail(Err("redis: protocol error: bulk not ended by CRLF"));
        ItemDone();
        break;
    }
    return {};
  }

  // The whole text must be a number: 12a stops short of the end, and a value beyond int64 sets
  // `ec`.
  static std::optional<int64_t> ParseNumber(std::string_view s) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }

  Status EndLine() {
    if (type_ == '+' || type_ == '-') {
      ItemDone();
      return {};
    }
    auto n = ParseNumber(line_);
    if (!n) return Fail(Err("redis: protocol error: bad number in reply"));
    if (type_ == ':') {
      ItemDone();
      return {};
    }
    // Must come before the range checks below, which refuse every negative number.
    if (*n == -1) {  // nil bulk or nil array
      ItemDone();
      return {};
    }
    if (type_ == '$') {
      if (*n < 0 || *n > limits_.max_bulk) {
        return Fail(Err("redis: protocol error: bulk length out of range"));
      }
      bulk_left_ = *n;
      state_ = bulk_left_ == 0 ? State::kCR : State::kBulk;
      return {};
    }
    if (*n < 0 || *n > limits_.max_elements) {
      return Fail(Err("redis: protocol error: array length out of range"));
    }
    // Only a top-level array clears the sum; nested ones add to it. An array of 2 holding two
    // arrays of 2 counts 2 + 2 + 2 = 6.
    if (open_.empty()) reply_elements_ = 0;
    reply_elements_ += *n;
    if (reply_elements_ > limits_.max_total_elements) {
      return Fail(Err("redis: protocol error: reply has too many elements"));
    }
    // Never pushed onto open_: ItemDone decrements before it tests, so entries there must start
    // above zero.
    if (*n == 0) {
      ItemDone();
      return {};
    }
    if (open_.size() >= limits_.max_depth) {
      return Fail(Err("redis: protocol error: arrays nested too deeply"));
    }
    open_.push_back(*n);
    state_ = State::kType;
    return {};
  }

  // Finishing an item may also finish the arrays around it. With open_ at {2, 1}, a scalar closes
  // the inner array and leaves {1}; another scalar then closes the outer one, and only then does
  // completed_ go up.
  void ItemDone() {
    state_ = State::kType;
    while (!open_.empty()) {
      if (--open_.back() > 0) return;
      open_.pop_back();
    }
    ++completed_;
  }

  const ReplyLimits limits_;
  State state_ = State::kType;
  char type_ = 0;
  std::string line_;
  int64_t bulk_left_ = 0;
  std::vector<int64_t> open_;  // elements still expected by each open array
  uint64_t completed_ = 0;
  int64_t reply_elements_ = 0;  // announced by the arrays of the current reply
  int64_t reply_bytes_ = 0;     // of the current reply so far
};

}  // namespace

struct ReplyReader::Impl {
  explicit Impl(ReplyLimits limits) : scanner(limits) {}
  ~Impl() {
    if (reader != nullptr) redisReaderFree(reader);
  }
  Scanner scanner;
  // Owned by Impl. Null if hiredis could not allocate it, which Feed and Next check before use.
  redisReader* reader = redisReaderCreate();
  std::optional<Err> failed;
  uint64_t taken = 0;  // replies handed out by Next
};

ReplyReader::ReplyReader(ReplyLimits limits) : impl_(std::make_unique<Impl>(limits)) {}
// Defined where Impl is complete, as unique_ptr needs the full type to delete it.
ReplyReader::~ReplyReader() = default;

Status ReplyReader::Feed(const char* data, size_t size) {
  if (impl_->failed) return Fail(*impl_->failed);
  if (impl_->reader == nullptr) return Fail(Err("redis: reader unavailable"));
  // One bad byte keeps the whole chunk from hiredis, and good replies not yet taken are lost with
  // it, because Next fails from here on.
  if (auto s = impl_->scanner.Scan(std::string_view(data, size)); !s) {
    impl_->failed = s.error();
    return s;
  }
  if (redisReaderFeed(impl_->reader, data, size) != REDIS_OK) {
    impl_->failed = Errorf("redis: protocol error: {}", impl_->reader->errstr);
    return Fail(*impl_->failed);
  }
  return {};
}

Result<std::optional<Reply>> ReplyReader::Next() {
  if (impl_->failed) return Fail(*impl_->failed);
  if (impl_->reader == nullptr) return Fail(Err("redis: reader unavailable"));
  void* raw = nullptr;
  if (redisReaderGetReply(impl_->reader, &raw) != REDIS_OK) {
    impl_->failed = Errorf("redis: protocol error: {}", impl_->reader->errstr);
    return Fail(*impl_->failed);
  }
  // hiredis reports an unfinished reply as REDIS_OK with a null pointer.
  if (raw == nullptr) return std::optional<Reply>();
  auto* r = static_cast<redisReply*>(raw);
  Reply out = Convert(r);
  freeReplyObject(r);
  ++impl_->taken;
  return std::optional<Reply>(std::move(out));
}

// After "+OK\r\n:1" and one Next, both counts are 1, yet a reply has begun; hence the test of
// between_replies as well.
bool ReplyReader::Idle() const {
  return !impl_->failed && impl_->scanner.between_replies() &&
         impl_->scanner.completed() == impl_->taken;
}

}  // namespace kolvarine::redis
