/*
 * Keeps the cached address and the sentinel list under mu_, but dials and asks on copies taken at
 * the start, so a slow sentinel does not block callers served from the cache. A failed try only
 * records its reason, which surfaces when there is no older address to fall back on.
 */
#include "internal/database/redis/locator.h"

#include <algorithm>

namespace kolvarine::redis::internal {

using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;

SentinelLocator::SentinelLocator(std::string master_name, std::vector<std::string> sentinels,
                                 ConnOptions opts, std::chrono::milliseconds recheck_after)
    : master_name_(std::move(master_name)),
      opts_(std::move(opts)),
      recheck_after_(recheck_after),
      sentinels_(std::move(sentinels)) {}

void SentinelLocator::Invalidate() {
  std::lock_guard lock(mu_);
  // Emptying the address makes the next Locate ask whatever the age of located_at_, and leaves
  // that call nothing to fall back on.
  master_.clear();
}

Result<std::string> SentinelLocator::Locate(const context::Context& ctx) {
  std::vector<std::string> order;
  std::string known;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (!master_.empty() && now - located_at_ < recheck_after_) return master_;
    // One caller asks again; the others keep the known address meanwhile.
    located_at_ = now;
    known = master_;
    order = sentinels_;
  }
  // Stays as it is only when the list is empty, since each failed try overwrites it.
  std::string last_error = "no sentinels configured";
  for (const auto& sentinel : order) {
    auto conn = Conn::Dial(ctx, sentinel, opts_);
    if (!conn) {
      last_error = conn.error().Text();
      continue;
    }
    auto replies = (*conn)->RoundTrip(ctx, {{"SENTINEL", "GET-MASTER-ADDR-BY-NAME", master_name_}});
    if (!replies) {
      last_error = replies.error().Text();
      continue;
    }
    const Reply& r = replies->front();
    if (r.kind != Reply::Kind::kArray || r.elements.size() != 2) {
      last_error =
          r.IsError() ? r.str : Errorf("sentinel {} does not know the master", sentinel).Text();
      continue;
    }
    const std::string& host = r.elements[0].str;
    // A host containing a colon, as an IPv6 literal does, is bracketed to keep the port apart; db1
    // and 6379 give db1:6379.
    std::string addr = host.find(':') != std::string::npos ? "[" + host + "]:" + r.elements[1].str
                                                           : host + ":" + r.elements[1].str;
    std::lock_guard lock(mu_);
    master_ = addr;
    located_at_ = std::chrono::steady_clock::now();
    // Another caller may have reordered sentinels_ since the copy, so the position is looked up
    // again. With A, B, C and B answering, the rotation gives B, A, C.
    auto it = std::find(sentinels_.begin(), sentinels_.end(), sentinel);
    if (it != sentinels_.end()) std::rotate(sentinels_.begin(), it, it + 1);
    return addr;
  }
  if (!known.empty()) return known;  // asked again after recheck_after
  return Fail(Errorf("redis: no sentinel named the master {:?}: {}", master_name_, last_error));
}

}  // namespace kolvarine::redis::internal
