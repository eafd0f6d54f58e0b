// The cluster client: each command goes to the master of its key's hash slot,
// learnt from CLUSTER SLOTS and corrected by MOVED and ASK answers. Commands
// over keys of several slots are split by slot where the parts can be joined
// back (DEL, UNLINK, EXISTS, TOUCH, MGET, MSET); others are left to the
// server, which refuses them with CROSSSLOT.

#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "internal/database/redis/client.h"
#include "internal/database/redis/commands.h"
#include "internal/database/redis/node.h"
#include "internal/database/redis/retry.h"
#include "internal/database/redis/slot.h"

namespace kolvarine::redis {

using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// Redirects are the cluster telling where a slot is, not failures: they get a
// budget of their own, enough to follow a slot during a resharding.
constexpr int kMaxRedirects = 8;

// Which replies of a round trip carry the answer that decides what to do next.
enum class Shape { kSingle, kTransaction };

// The redirect or transient refusal in a round trip's replies, if any.
const Reply* Deciding(const std::vector<Reply>& replies, Shape shape) {
  // Never null for a single command: RunOnSlot then tells a final answer from a redirect by
  // looking at the reply itself.
  if (shape == Shape::kSingle) return &replies.front();
  // The last reply is EXEC's. Errors of commands that ran sit inside its array, so they do not
  // count as a refusal here.
  if (!replies.back().IsError()) return nullptr;  // EXEC ran
  // EXEC failed, so the reason is in an earlier reply, given when a command was queued. If none is
  // a redirect or transient, null leaves the error to TransactionResult.
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    if (ParseRedirect(replies[i]).kind != Redirect::Kind::kNone ||
        IsTransientServerError(replies[i])) {
      return &replies[i];
    }
  }
  return nullptr;
}

// Single commands and transactions pass through RunOnSlot, which picks an address with AddrFor,
// sends through RoundTripOn and follows redirects. The batch methods group work by node, send each
// group once, and hand what was refused back to Do or Transaction. Any failed round trip or MOVED
// sets stale_, and the next AddrFor then reloads the map.
class ClusterClient : public Client {
 public:
  explicit ClusterClient(ClusterOptions opts) : opts_(std::move(opts)), slots_(kSlotCount) {}

  Result<Reply> Do(const context::Context& ctx, const Args& args) override {
    auto pos = KeyPositions(args);
    // -1 stands for a command without keys, which any node may serve.
    int slot = pos.empty() ? -1 : KeySlot(args[pos[0]]);
    for (size_t p : pos) {
      if (KeySlot(args[p]) != slot) {
        // Reached at the first key outside the first key's slot; a DEL whose keys all share one
        // slot is sent whole.
        SplitKind kind = SplitKindOf(args);
        if (kind != SplitKind::kNone) return Split(ctx, args, pos, kind);
        break;  // the server answers CROSSSLOT
      }
    }
    auto replies = RunOnSlot(ctx, slot, {args}, IsRetrySafe(args), Shape::kSingle);
    if (!replies) return Fail(replies.error());
    return CheckReply(std::move(replies->front()));
  }

  Result<std::vector<Reply>> Pipeline(const context::Context& ctx,
                                      const std::vector<Args>& commands) override {
    // Filled by position, since the replies arrive grouped by node and not in the order of the
    // commands.
    std::vector<std::optional<Reply>> out(commands.size());
    std::map<std::string, std::vector<size_t>> by_node;
    std::vector<size_t> alone;  // sent one by one, through Do
    for (size_t i = 0; i < commands.size(); ++i) {
      auto pos = KeyPositions(commands[i]);
      int slot = pos.empty() ? -1 : KeySlot(commands[i][pos[0]]);
      bool one_slot = std::all_of(pos.begin(), pos.end(),
                                  [&](size_t p) { return KeySlot(commands[i][p]) == slot; });
      // A command over several slots gets a dummy error here, which puts it in `alone`, where Do
      // splits it or lets the server refuse it.
      auto addr = one_slot ? AddrFor(ctx, slot) : Result<std::string>(Fail(Err("")));
      if (addr) {
        by_node[*addr].push_back(i);
      } else {
        alone.push_back(i);
      }
    }
    for (auto& [addr, indexes] : by_node) {
      std::vector<Args> batch;
      for (size_t i : indexes) batch.push_back(commands[i]);
      auto replies = RoundTripOn(ctx, addr, batch);
      if (!replies) {
        // The batch fails or goes again as a whole: one command that must not run twice is enough
        // to stop a resend after a broken connection, and the pipeline then returns the error.
        bool safe = std::all_of(batch.begin(), batch.end(), IsRetrySafe);
        if (!internal::MayResend(replies.error(), safe)) return Fail(replies.error());
        alone.insert(alone.end(), indexes.begin(), indexes.end());
        continue;
      }
      for (size_t k = 0; k < indexes.size(); ++k) {
        Reply& r = (*replies)[k];
        if (ParseRedirect(r).kind != Redirect::Kind::kNone || IsTransientServerError(r)) {
          alone.push_back(indexes[k]);  // not run: Do follows the redirect
        } else {
          out[indexes[k]] = std::move(r);
        }
      }
    }
    for (size_t i : alone) {
      auto r = Do(ctx, commands[i]);
      if (r) {
        out[i] = std::move(*r);
      } else if (const auto* server = r.error().As<ServerError>()) {
        // Do turns error replies into errors; Pipeline promises them as values, so the server's
        // text is put back into a reply. Other errors end the whole pipeline.
        out[i] = Reply::Error(server->Text());
      } else {
        return Fail(r.error());
      }
    }
    std::vector<Reply> replies;
    replies.reserve(out.size());
    // Each entry has a value by now: a command was either answered in its batch or run through
    // `alone`, and the failures in between have returned.
    for (auto& r : out) replies.push_back(std::move(*r));
    return replies;
  }

  Result<std::vector<Reply>> Transaction(const context::Context& ctx,
                                         const std::vector<Args>& commands) override {
    auto slot = TransactionSlot(commands);
    if (!slot) return Fail(slot.error());
    // Passing false for retry_safe keeps a transaction from being resent once it may have reached
    // the server.
    auto replies =
        RunOnSlot(ctx, *slot, internal::WrapInMulti(commands), false, Shape::kTransaction);
    if (!replies) return Fail(replies.error());
    return internal::TransactionResult(std::move(*replies));
  }

  std::vector<Result<std::vector<Reply>>> Transactions(
      const context::Context& ctx, const std::vector<std::vector<Args>>& transactions) override {
    // The placeholder is overwritten for each transaction: with an addressing error, a round
    // trip's error, its own replies or the result of the second run.
    std::vector<Result<std::vector<Reply>>> out(
        transactions.size(), Result<std::vector<Reply>>(Fail(Err("redis: transaction not run"))));
    std::map<std::string, std::vector<size_t>> by_node;
    for (size_t i = 0; i < transactions.size(); ++i) {
      auto slot = TransactionSlot(transactions[i]);
      auto addr = slot ? AddrFor(ctx, *slot) : Result<std::string>(Fail(slot.error()));
      if (addr) {
        by_node[*addr].push_back(i);
      } else {
        out[i] = Fail(addr.error());
      }
    }
    std::vector<size_t> again;  // not run: each goes again the ordinary way
    for (const auto& [addr, indexes] : by_node) {
      std::vector<Args> all;
      for (size_t i : indexes) {
        auto wrapped = internal::WrapInMulti(transactions[i]);
        std::move(wrapped.begin(), wrapped.end(), std::back_inserter(all));
      }
      auto replies = RoundTripOn(ctx, addr, all);
      // The replies are cut up below by counting, so a wrong total would give transactions each
      // other's replies or run past the end.
      if (replies && replies->size() != all.size()) {
        replies = Fail(Err("redis: transactions: reply count does not match"));
      }
      if (!replies) {
        // Only an error that shows the server cannot have run the batch allows another go;
        // otherwise each transaction in it reports the error.
        if (internal::MayResend(replies.error(), false)) {
          again.insert(again.end(), indexes.begin(), indexes.end());
        } else {
          for (size_t i : indexes) out[i] = Fail(replies.error());
        }
        continue;
      }
      auto next = replies->begin();
      for (size_t i : indexes) {
        // MULTI and EXEC add two replies to each transaction. With transactions of 2 and 3
        // commands, the first takes replies 0 to 3 and the second 4 to 8.
        auto end = next + static_cast<std::ptrdiff_t>(transactions[i].size() + 2);
        std::vector<Reply> own(std::make_move_iterator(next), std::make_move_iterator(end));
        next = end;
        const Reply* deciding = Deciding(own, Shape::kTransaction);
        if (deciding == nullptr) {
          out[i] = internal::TransactionResult(std::move(own));
          continue;
        }
        // The new owner is recorded at once, so the slot is right even if the reload that stale_
        // asks for fails. ASK and transient refusals leave the map alone.
        if (Redirect moved = ParseRedirect(*deciding); moved.kind == Redirect::Kind::kMoved) {
          Learn(moved);
          stale_ = true;
        }
        again.push_back(i);
      }
    }
    // These run one after the other, with the redirects, retries and backoff of RunOnSlot.
    for (size_t i : again) out[i] = Transaction(ctx, transactions[i]);
    return out;
  }

  std::unique_ptr<PendingTransaction> StartTransaction(const context::Context& ctx,
                                                       std::vector<Args> commands) override {
    std::optional<SharedConn::Submitted> sent;
    auto slot = TransactionSlot(commands);
    // No error is reported from here. With a closed client, keys in different slots or no address,
    // `sent` stays empty and Wait gets the error from Transaction.
    if (!closed_ && slot) {
      auto addr = AddrFor(ctx, *slot);
      if (addr) sent = NodeAt(*addr)->Submit(ctx, internal::WrapInMulti(commands));
    }
    // The commands are kept along with the submission, because Wait needs them if the server
    // refused the transaction without running it.
    return std::make_unique<Sent>(*this, std::move(commands), std::move(sent));
  }

  Status Close() override {
    // RunOnSlot reads this before each try and gives up with ClosedError.
    closed_ = true;
    std::lock_guard lock(nodes_mu_);
    for (auto& [addr, node] : nodes_) node->Clear();
    nodes_.clear();
    return {};
  }

 private:
  // A transaction started on a shared connection of its slot's master; or,
  // when it could not be sent there, one to run when waited for.
  class Sent final : public PendingTransaction {
   public:
    Sent(ClusterClient& client, std::vector<Args> commands,
         std::optional<SharedConn::Submitted> sent)
        : client_(client), commands_(std::move(commands)), sent_(std::move(sent)) {}

    Result<std::vector<Reply>> Wait(const context::Context& ctx) override {
      if (!sent_) return client_.Transaction(ctx, commands_);
      auto replies = SharedConn::Collect(ctx, std::move(*sent_));
      // The submission is used up. A second Wait would find sent_ empty and run the commands
      // again, hence the rule of one call.
      sent_.reset();
      if (!replies) {
        client_.stale_ = true;
        // Nothing reached the server: it goes again the ordinary way.
        if (!internal::MayResend(replies.error(), false)) return replies;
        return client_.Transaction(ctx, commands_);
      }
      const Reply* deciding = Deciding(*replies, Shape::kTransaction);
      if (deciding == nullptr) return internal::TransactionResult(std::move(*replies));
      // Not run: moved, or refused for now.
      if (Redirect moved = ParseRedirect(*deciding); moved.kind == Redirect::Kind::kMoved) {
        // The same handling of MOVED as in Transactions, so that the rerun below starts at the new
        // master.
        client_.Learn(moved);
        client_.stale_ = true;
      }
      return client_.Transaction(ctx, commands_);
    }

   private:
    ClusterClient& client_;
    const std::vector<Args> commands_;
    std::optional<SharedConn::Submitted> sent_;
  };

  // Finds or creates the node for an address. The caller gets shared ownership, so a round trip
  // under way keeps its node alive when Close empties the map, and the lock is not held during
  // I/O.
  std::shared_ptr<Node> NodeAt(const std::string& addr) {
    std::lock_guard lock(nodes_mu_);
    auto& node = nodes_[addr];
    if (!node)
      node = std::make_shared<Node>(addr, opts_.client.conn, opts_.client.max_idle_per_node,
                                    opts_.client.shared_per_node);
    return node;
  }

  Result<std::vector<Reply>> RoundTripOn(const context::Context& ctx, const std::string& addr,
                                         const std::vector<Args>& commands) {
    auto replies = NodeAt(addr)->RoundTrip(ctx, commands);
    // A node that does not answer may have lost its slots to another, so the map is reloaded
    // before the next address is chosen. Error replies do not count as a failure here.
    if (!replies) stale_ = true;
    return replies;
  }

  // Reloads the slot map from the first node that answers.
  Status Refresh(const context::Context& ctx) {
    // Seeds come first, then the nodes met so far, which helps when the seeds are gone. The
    // addresses are copied because RoundTripOn locks nodes_mu_ itself and would deadlock if it
    // were still held.
    std::vector<std::string> candidates = opts_.addrs;
    {
      std::lock_guard lock(nodes_mu_);
      for (const auto& [addr, node] : nodes_) candidates.push_back(addr);
    }
    std::string last = "no cluster nodes configured";
    for (const auto& addr : candidates) {
      auto replies = RoundTripOn(ctx, addr, {{"CLUSTER", "SLOTS"}});
      if (!replies) {
        last = replies.error().Text();
        continue;
      }
      auto map = ParseSlots(replies->front(), addr);
      if (!map) {
        last = map.error().Text();
        continue;
      }
      // The lock is taken only once a full map is parsed, so readers keep using the old one during
      // the network calls.
      std::unique_lock lock(slots_mu_);
      slots_ = std::move(*map);
      // Clears the mark that failed candidates set through RoundTripOn during this very loop.
      stale_ = false;
      return {};
    }
    return Fail(Errorf("redis: loading the cluster slots: {}", last));
  }

  // Builds the slot-to-master table. A range is an array of first slot, last slot, master and then
  // replicas, which are ignored. Malformed ranges are skipped, and slots that no range covers keep
  // an empty address.
  static Result<std::vector<std::string>> ParseSlots(const Reply& r, const std::string& asked) {
    if (r.IsError()) return Fail(MakeServerError(r.str));
    if (r.kind != Reply::Kind::kArray) return Fail(Err("redis: CLUSTER SLOTS: unexpected reply"));
    std::string asked_host = SplitHostPort(asked) ? SplitHostPort(asked)->first : "";
    std::vector<std::string> map(kSlotCount);
    for (const auto& range : r.elements) {
      if (range.kind != Reply::Kind::kArray || range.elements.size() < 3) continue;
      const auto& master = range.elements[2];
      if (master.kind != Reply::Kind::kArray || master.elements.size() < 2) continue;
      int64_t from = range.elements[0].integer, to = range.elements[1].integer;
      std::string host = master.elements[0].str;
      // A node may not know its own host name and leave it empty or "?"; the host it was reached
      // at is used instead.
      if (host.empty() || host == "?") host = asked_host;
      // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" and 7000
      // become "[::1]:7000".
      std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                         std::to_string(master.elements[1].integer);
      // Both ends are inclusive, so 0 to 5460 fills 5461 entries. The bounds keep numbers from the
      // server inside the table.
      for (int64_t s = std::max<int64_t>(from, 0); s <= to && s < kSlotCount; ++s) {
        map[static_cast<size_t>(s)] = addr;
      }
    }
    return map;
  }

  // The master of `slot`, or any node for commands without keys (-1).
  Result<std::string> AddrFor(const context::Context& ctx, int slot) {
    if (stale_) {
      // A failed reload is not fatal: the old entry for the slot still serves, and failing that
      // the first seed, which can redirect. The shared lock ends with this block, before the one
      // below is taken.
      if (auto s = Refresh(ctx); !s) {
        std::shared_lock lock(slots_mu_);
        bool known = slot >= 0 && !slots_[static_cast<size_t>(slot)].empty();
        if (!known && opts_.addrs.empty()) return Fail(s.error());
        if (!known) return opts_.addrs.front();
      }
    }
    std::shared_lock lock(slots_mu_);
    if (slot >= 0 && !slots_[static_cast<size_t>(slot)].empty()) {
      return slots_[static_cast<size_t>(slot)];
    }
    // Without a key, or for a slot with no known master, the first address in the table will do; a
    // wrong node answers with MOVED.
    for (const auto& a : slots_) {
      if (!a.empty()) return a;
    }
    if (opts_.addrs.empty()) return Fail(Err("redis: no cluster nodes configured"));
    return opts_.addrs.front();
  }

  // The one slot of a transaction's keys (-1 without keys).
  static Result<int> TransactionSlot(const std::vector<Args>& commands) {
    int slot = -1;
    for (const auto& c : commands) {
      for (size_t p : KeyPositions(c)) {
        int s = KeySlot(c[p]);
        // The first key sets the slot and later ones must match it; commands without keys have no
        // say. Checking here refuses the transaction before anything is sent.
        if (slot >= 0 && s != slot) {
          return Fail(Err("redis: transaction keys are in different hash slots"));
        }
        slot = s;
      }
    }
    return slot;
  }

  void Learn(const Redirect& moved) {
    std::unique_lock lock(slots_mu_);
    slots_[static_cast<size_t>(moved.slot)] = moved.addr;
  }

  // Sends the commands to the slot's master until there is an answer to give back. Failures and
  // transient refusals share one count and back off; redirects have their own count and go again
  // at once. With max_retries at 3, the fourth failure is returned.
  Result<std::vector<Reply>> RunOnSlot(const context::Context& ctx, int slot,
                                       const std::vector<Args>& commands, bool retry_safe,
                                       Shape shape) {
    std::string ask_addr;
    int failures = 0, redirects = 0;
    std::optional<Err> last;
    for (;;) {
      if (closed_) return Fail(internal::ClosedError());
      // The error of the last failed try says more than the context's own, so it is preferred.
      if (ctx.Done()) return Fail(last ? *last : Err(ctx.ErrText()));
      auto addr = ask_addr.empty() ? AddrFor(ctx, slot) : Result<std::string>(ask_addr);
      if (!addr) return Fail(addr.error());
      std::vector<Args> send;
      // ASKING lets the importing node serve a slot it does not own yet, and must go right before
      // the command on the same connection.
      if (!ask_addr.empty()) send.push_back({"ASKING"});
      send.insert(send.end(), commands.begin(), commands.end());
      auto replies = RoundTripOn(ctx, *addr, send);
      bool asked = !ask_addr.empty();
      // ASK holds for one try and does not change who owns the slot, so the next try goes by the
      // map again unless a new ASK comes.
      ask_addr.clear();
      if (!replies) {
        if (!internal::MayResend(replies.error(), retry_safe) ||
            failures >= opts_.client.retry.max_retries) {
          return Fail(replies.error());
        }
        last = replies.error();
        internal::Backoff(ctx, opts_.client.retry, ++failures);
        continue;
      }
      // Drops the reply to ASKING, so that the replies line up with the commands again and
      // Deciding sees the right one.
      if (asked) replies->erase(replies->begin());
      const Reply* deciding = Deciding(*replies, shape);
      if (deciding == nullptr) return replies;
      Redirect redirect = ParseRedirect(*deciding);
      // A transaction does not follow ASK: ASKING covers only the next command, which would be
      // MULTI and not the commands with keys.
      if (redirect.kind != Redirect::Kind::kNone && redirects < kMaxRedirects &&
          !(redirect.kind == Redirect::Kind::kAsk && shape == Shape::kTransaction)) {
        ++redirects;
        if (redirect.kind == Redirect::Kind::kMoved) {
          Learn(redirect);
          stale_ = true;  // one slot moved: others likely did too
        } else {
          ask_addr = redirect.addr;
        }
        continue;
      }
      // An ASK that was not followed is retried at the owner after a backoff, by which time the
      // move may be over.
      bool transient = IsTransientServerError(*deciding) || redirect.kind == Redirect::Kind::kAsk;
      // A final answer, or no retries left: the replies go back as they are, and the caller turns
      // an error reply into an error. retry_safe plays no part here, since a refused command did
      // not run.
      if (!transient || failures >= opts_.client.retry.max_retries) return replies;
      last = MakeServerError(deciding->str);
      internal::Backoff(ctx, opts_.client.retry, ++failures);
    }
  }

  // Cuts a command into one part per slot and joins the replies. The parts run separately, so some
  // may have taken effect when another fails.
  Result<Reply> Split(const context::Context& ctx, const Args& args, const std::vector<size_t>& pos,
                      SplitKind kind) {
    // Key groups by slot, in order of first appearance.
    std::vector<std::pair<int, std::vector<size_t>>> groups;
    for (size_t k = 0; k < pos.size(); ++k) {
      int s = KeySlot(args[pos[k]]);
      auto it = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.first == s; });
      if (it == groups.end()) {
        // Groups hold indexes into `pos`, not into `args`. For MGET a b c with a and c in one
        // slot, the groups are {0, 2} and {1}.
        groups.push_back({s, {k}});
      } else {
        it->second.push_back(k);
      }
    }
    // One command per slot, sent together: one round trip per node.
    std::vector<Args> parts;
    for (const auto& [slot, keys] : groups) {
      Args part{args[0]};
      for (size_t k : keys) {
        part.push_back(args[pos[k]]);
        // In MSET each key is followed by its value, which has to travel with it.
        if (kind == SplitKind::kAllOK) part.push_back(args[pos[k] + 1]);
      }
      parts.push_back(std::move(part));
    }
    // Each part has keys of one slot only, so Pipeline and Do will not split it again.
    auto replies = Pipeline(ctx, parts);
    if (!replies) return Fail(replies.error());
    int64_t sum = 0;
    std::vector<Reply> joined(kind == SplitKind::kJoinArrays ? pos.size() : 0);
    for (size_t g = 0; g < groups.size(); ++g) {
      const auto& keys = groups[g].second;
      auto r = CheckReply(std::move((*replies)[g]));
      if (!r) return r;
      switch (kind) {
        case SplitKind::kSumIntegers:
          if (r->kind != Reply::Kind::kInteger) return Fail(Err("redis: unexpected reply"));
          sum += r->integer;
          break;
        case SplitKind::kJoinArrays:
          if (r->kind != Reply::Kind::kArray || r->elements.size() != keys.size()) {
            return Fail(Err("redis: unexpected reply"));
          }
          // Puts each value back at its key's place in the original command: in the example above,
          // the part "MGET a c" fills joined[0] and joined[2].
          for (size_t j = 0; j < keys.size(); ++j) joined[keys[j]] = std::move(r->elements[j]);
          break;
        case SplitKind::kAllOK:
        case SplitKind::kNone:
          // CheckReply has already turned an error into a return, so there is nothing left to
          // join.
          break;
      }
    }
    if (kind == SplitKind::kSumIntegers) return Reply::Integer(sum);
    if (kind == SplitKind::kJoinArrays) return Reply::Array(std::move(joined));
    return Reply::Status("OK");
  }

  const ClusterOptions opts_;
  std::atomic<bool> closed_{false};
  // Starts true, so the first command that needs an address loads the map.
  std::atomic<bool> stale_{true};
  std::shared_mutex slots_mu_;
  // Master address by slot number, guarded by slots_mu_; an empty string means no master is known.
  // The size stays kSlotCount, which the indexing relies on.
  std::vector<std::string> slots_;
  std::mutex nodes_mu_;
  std::map<std::string, std::shared_ptr<Node>> nodes_;
};

}  // namespace

// Checks the options without connecting; the nodes are first contacted when a command runs.
Result<std::unique_ptr<Client>> NewClusterClient(ClusterOptions opts) {
  if (opts.addrs.empty()) return Fail(Err("redis: no cluster addresses"));
  for (const auto& a : opts.addrs) {
    if (auto hp = SplitHostPort(a); !hp) return Fail(hp.error());
  }
  // Built once here and stored in the options, so that all nodes get the same context and a bad
  // TLS setting shows up now.
  if (opts.client.conn.tls.enabled && !opts.client.conn.tls_context) {
    auto tls = MakeTlsContext(opts.client.conn.tls);
    if (!tls) return Fail(tls.error());
    opts.client.conn.tls_context = *tls;
  }
  opts.client.conn.db = 0;  // a cluster has only database 0
  return std::unique_ptr<Client>(new ClusterClient(std::move(opts)));
}

}  // namespace kolvarine::redis
