// The client of one writable server: a fixed address, or the master that the
// sentinels name, looked up again whenever it stops answering as a master.

#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>

#include "internal/database/redis/client.h"
#include "internal/database/redis/commands.h"
#include "internal/database/redis/locator.h"
#include "internal/database/redis/node.h"
#include "internal/database/redis/retry.h"

namespace kolvarine::redis {

using errutil::Err;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// What to do with a round trip's replies: keep them, or (when the server
// refused to run anything) try again.
using Refused = std::function<bool(const std::vector<Reply>&)>;

// Each send asks locator_ for an address, then NodeFor for the node that serves it. Do, Pipeline,
// Transaction and Transactions send through Run, which holds the retry loop; StartTransaction
// submits directly and leaves any second try to Transaction. Invalidate tells the locator that its
// last answer is suspect.
class SingleClient : public Client {
 public:
  SingleClient(std::unique_ptr<internal::MasterLocator> locator, ClientOptions opts)
      : locator_(std::move(locator)), opts_(std::move(opts)) {
    // Set before any node exists, because NodeFor copies these options into each node it builds.
    opts_.conn.require_master = locator_->MayMove();
  }

  Result<Reply> Do(const context::Context& ctx, const Args& args) override {
    auto replies = Run(ctx, {args}, IsRetrySafe(args),
                       [](const std::vector<Reply>& r) { return IsTransientServerError(r[0]); });
    if (!replies) return Fail(replies.error());
    return CheckReply(std::move(replies->front()));
  }

  Result<std::vector<Reply>> Pipeline(const context::Context& ctx,
                                      const std::vector<Args>& commands) override {
    // Without this, an empty batch with retries left would count as refused, since all_of over no
    // replies is true, and Run would then call back() on an empty vector.
    if (commands.empty()) return std::vector<Reply>();
    // One unsafe command makes the whole batch unsafe: after a lost connection there is no telling
    // which commands ran.
    bool safe = std::all_of(commands.begin(), commands.end(), IsRetrySafe);
    // Every reply must be a transient error. If two of three commands fail that way, the batch is
    // returned as it is, because sending it again would run the third twice.
    return Run(ctx, commands, safe, [](const std::vector<Reply>& r) {
      return std::all_of(r.begin(), r.end(), IsTransientServerError);
    });
  }

  Result<std::vector<Reply>> Transaction(const context::Context& ctx,
                                         const std::vector<Args>& commands) override {
    // Not retry-safe whatever the commands are: when the connection drops after the last command
    // went out, the transaction may already have run.
    auto replies =
        Run(ctx, internal::WrapInMulti(commands), false, internal::TransactionRefusedTransiently);
    if (!replies) return Fail(replies.error());
    return internal::TransactionResult(std::move(*replies));
  }

  std::vector<Result<std::vector<Reply>>> Transactions(
      const context::Context& ctx, const std::vector<std::vector<Args>>& transactions) override {
    std::vector<Result<std::vector<Reply>>> out;
    if (transactions.empty()) return out;
    // All transactions share one round trip, laid end to end. Two of them with 2 and 3 commands
    // make 4 + 5 = 9 entries, as wrapping adds two to each.
    std::vector<Args> all;
    for (const auto& t : transactions) {
      auto wrapped = internal::WrapInMulti(t);
      std::move(wrapped.begin(), wrapped.end(), std::back_inserter(all));
    }
    // Sent again only when nothing can have reached the server; a refusal of
    // some of them is handled per transaction below.
    auto replies = Run(ctx, all, false, [](const std::vector<Reply>&) { return false; });
    out.reserve(transactions.size());
    // The loop below cuts the replies by counted offsets, so a wrong total would run past the end
    // or hand one transaction the replies of another.
    if (replies && replies->size() != all.size()) {
      replies = Fail(Err("redis: transactions: reply count does not match"));
    }
    if (!replies) {
      for (size_t i = 0; i < transactions.size(); ++i) out.push_back(Fail(replies.error()));
      return out;
    }
    std::vector<size_t> refused;
    bool not_master = false;
    auto next = replies->begin();
    for (size_t i = 0; i < transactions.size(); ++i) {
      // With transactions of 2 and 3 commands, the first owns replies 0 to 3 and the second 4 to
      // 8. They are moved out, so a range must not be read again afterwards.
      auto end = next + static_cast<std::ptrdiff_t>(transactions[i].size() + 2);
      std::vector<Reply> own(std::make_move_iterator(next), std::make_move_iterator(end));
      next = end;
      if (internal::TransactionRefusedTransiently(own)) {
        not_master = not_master || std::any_of(own.begin(), own.end(), IsNotMasterError);
        // The placeholder keeps out[i] in step with transactions[i], which the loop over refused
        // relies on.
        refused.push_back(i);
        out.push_back(Fail(Err("redis: transaction refused")));  // replaced below
      } else {
        out.push_back(internal::TransactionResult(std::move(own)));
      }
    }
    // This comes before the second tries, so that they do not start from an address that has just
    // answered as something other than a master.
    if (not_master) locator_->Invalidate();
    // Nothing of these ran: each goes again the ordinary way.
    for (size_t i : refused) out[i] = Transaction(ctx, transactions[i]);
    return out;
  }

  // Reports no failure itself: when the client is closed or no address is found, sent stays empty
  // and Wait runs the commands through Transaction, which returns the error.
  std::unique_ptr<PendingTransaction> StartTransaction(const context::Context& ctx,
                                                       std::vector<Args> commands) override {
    std::optional<SharedConn::Submitted> sent;
    if (!closed_) {
      auto addr = locator_->Locate(ctx);
      if (addr) sent = NodeFor(*addr)->Submit(ctx, internal::WrapInMulti(commands));
    }
    return std::make_unique<Sent>(*this, std::move(commands), std::move(sent));
  }

  Status Close() override {
    // Run tests this at the start of each attempt and StartTransaction before it submits.
    closed_ = true;
    std::lock_guard lock(mu_);
    if (node_) node_->Clear();
    // A caller in the middle of a round trip holds its own shared_ptr, so the node is not
    // destroyed under it.
    node_.reset();
    return {};
  }

 private:
  // A transaction started on a shared connection; or, when it could not be
  // sent there, one to run when waited for.
  class Sent final : public PendingTransaction {
   public:
    Sent(SingleClient& client, std::vector<Args> commands,
         std::optional<SharedConn::Submitted> sent)
        : client_(client), commands_(std::move(commands)), sent_(std::move(sent)) {}

    Result<std::vector<Reply>> Wait(const context::Context& ctx) override {
      if (!sent_) return client_.Transaction(ctx, commands_);
      auto replies = SharedConn::Collect(ctx, std::move(*sent_));
      sent_.reset();
      if (!replies) {
        // Nothing reached the server: it goes again the ordinary way.
        if (!internal::MayResend(replies.error(), false)) return replies;
        client_.locator_->Invalidate();
        return client_.Transaction(ctx, commands_);
      }
      // The server answered but ran nothing, so another run cannot apply the commands twice. The
      // address is dropped only for a not-master error; after other transient refusals it is still
      // good.
      if (internal::TransactionRefusedTransiently(*replies)) {
        if (std::any_of(replies->begin(), replies->end(), IsNotMasterError)) {
          client_.locator_->Invalidate();
        }
        return client_.Transaction(ctx, commands_);
      }
      return internal::TransactionResult(std::move(*replies));
    }

   private:
    // A plain reference: the client must outlive each transaction started from it.
    SingleClient& client_;
    // Kept unwrapped, because Transaction does its own wrapping when they are sent again.
    const std::vector<Args> commands_;
    std::optional<SharedConn::Submitted> sent_;
  };

  // Returns the node for addr, replacing the current one when the address differs. The result is a
  // shared_ptr copy, so the caller can use it without mu_ even if another thread replaces node_
  // meanwhile.
  std::shared_ptr<Node> NodeFor(const std::string& addr) {
    std::lock_guard lock(mu_);
    if (!node_ || node_->addr() != addr) {
      // The master moved: connections to the old one must not be reused.
      if (node_) node_->Clear();
      node_ =
          std::make_shared<Node>(addr, opts_.conn, opts_.max_idle_per_node, opts_.shared_per_node);
    }
    return node_;
  }

  // Makes up to max_retries + 1 attempts: with max_retries = 3, attempts 0 to 3, with a backoff
  // before each but the first. The address is looked up in every attempt, so an Invalidate in one
  // takes effect in the next.
  Result<std::vector<Reply>> Run(const context::Context& ctx, const std::vector<Args>& commands,
                                 bool retry_safe, const Refused& refused) {
    std::optional<Err> last;
    for (int attempt = 0; attempt <= opts_.retry.max_retries; ++attempt) {
      if (closed_) return Fail(internal::ClosedError());
      if (attempt > 0 && !internal::Backoff(ctx, opts_.retry, attempt)) break;
      auto addr = locator_->Locate(ctx);
      if (!addr) {
        last = addr.error();
        continue;
      }
      auto replies = NodeFor(*addr)->RoundTrip(ctx, commands);
      if (!replies) {
        if (!replies.error().As<NetError>()) return replies;  // auth and the like
        if (!internal::MayResend(replies.error(), retry_safe)) return replies;
        last = replies.error();
        locator_->Invalidate();
        continue;
      }
      // On the last attempt a refusal is not turned into an error here: the replies go back as
      // they are, for the caller to interpret.
      if (refused(*replies) && attempt < opts_.retry.max_retries) {
        if (std::any_of(replies->begin(), replies->end(), IsNotMasterError)) {
          locator_->Invalidate();
        }
        last = MakeServerError(replies->back().str);
        continue;
      }
      return replies;
    }
    // The error of an earlier attempt tells more than the context's text, so it wins even when the
    // context ended the loop.
    if (ctx.Done() && !last) return Fail(Err(ctx.ErrText()));
    return Fail(last ? *last : Err(ctx.ErrText()));
  }

  std::unique_ptr<internal::MasterLocator> locator_;
  ClientOptions opts_;
  std::atomic<bool> closed_{false};
  // Guards node_ only, and is not held during network calls.
  std::mutex mu_;
  std::shared_ptr<Node> node_;
};

// Builds the TLS context once and stores it in conn; a context that is already there is kept.
Status PrepareTls(ConnOptions& conn) {
  if (!conn.tls.enabled || conn.tls_context) return {};
  auto tls = MakeTlsContext(conn.tls);
  if (!tls) return Fail(tls.error());
  conn.tls_context = *tls;
  return {};
}

}  // namespace

Result<std::unique_ptr<Client>> NewClient(std::string addr, ClientOptions opts) {
  if (auto hp = SplitHostPort(addr); !hp) return Fail(hp.error());
  KV_RETURN_IF_ERROR(PrepareTls(opts.conn));
  return std::unique_ptr<Client>(
      new SingleClient(std::make_unique<internal::FixedLocator>(std::move(addr)), std::move(opts)));
}

Result<std::unique_ptr<Client>> NewFailoverClient(FailoverOptions opts) {
  if (opts.sentinel_addrs.empty()) return Fail(Err("redis: no sentinel addresses"));
  for (const auto& a : opts.sentinel_addrs) {
    if (auto hp = SplitHostPort(a); !hp) return Fail(hp.error());
  }
  // Must come before the sentinel options are filled in, so that both kinds of connection share
  // one TLS context.
  KV_RETURN_IF_ERROR(PrepareTls(opts.client.conn));
  // Sentinels have their own login but use the client's TLS settings and timeouts. Whatever is not
  // copied here keeps its ConnOptions default.
  ConnOptions sentinel;
  sentinel.username = opts.sentinel_username;
  sentinel.password = opts.sentinel_password;
  sentinel.tls = opts.client.conn.tls;
  sentinel.tls_context = opts.client.conn.tls_context;
  sentinel.dial_timeout = opts.client.conn.dial_timeout;
  sentinel.io_timeout = opts.client.conn.io_timeout;
  auto locator = std::make_unique<internal::SentinelLocator>(opts.master_name, opts.sentinel_addrs,
                                                             std::move(sentinel));
  return std::unique_ptr<Client>(new SingleClient(std::move(locator), std::move(opts.client)));
}

}  // namespace kolvarine::redis
