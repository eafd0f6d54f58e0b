/*
 * Runs the whole transaction inside StartTransaction and keeps its outcome for Wait, as the
 * fallback for clients that do not override StartTransaction.
 */
#include "internal/database/redis/client.h"

namespace kolvarine::redis {

namespace {

// A transaction that ran when it was started.
class RanTransaction final : public PendingTransaction {
 public:
  explicit RanTransaction(errutil::Result<std::vector<Reply>> outcome)
      : outcome_(std::move(outcome)) {}
  errutil::Result<std::vector<Reply>> Wait(const context::Context& /*ctx*/) override {
    // Moves the outcome out, which is why Wait may be called only once.
    return std::move(outcome_);
  }

 private:
  errutil::Result<std::vector<Reply>> outcome_;
};

}  // namespace

std::unique_ptr<PendingTransaction> Client::StartTransaction(const context::Context& ctx,
                                                             std::vector<Args> commands) {
  return std::make_unique<RanTransaction>(Transaction(ctx, commands));
}

}  // namespace kolvarine::redis
