#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_LOCATOR_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_LOCATOR_H_

// Where the one writable server is: fixed, or asked of sentinels.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/database/redis/conn.h"

namespace kolvarine::redis::internal {

class MasterLocator {
 public:
  virtual ~MasterLocator() = default;
  virtual errutil::Result<std::string> Locate(const context::Context& ctx) = 0;
  // The last answer turned out wrong (unreachable, or no longer a master).
  virtual void Invalidate() = 0;
  // Whether new connections must check that the server is a master.
  virtual bool MayMove() const = 0;
};

class FixedLocator : public MasterLocator {
 public:
  explicit FixedLocator(std::string addr) : addr_(std::move(addr)) {}
  errutil::Result<std::string> Locate(const context::Context&) override { return addr_; }
  void Invalidate() override {}
  bool MayMove() const override { return false; }

 private:
  std::string addr_;
};

// Asks the sentinels in turn for the master's address and remembers the answer
// until it is invalidated or `recheck_after` has passed; the sentinel that
// answered is asked first next time. After a failover the old master keeps
// taking writes until the sentinels demote it, and those writes are lost, so
// the answer is not trusted for long. While no sentinel answers, the last
// address is still used.
class SentinelLocator : public MasterLocator {
 public:
  SentinelLocator(std::string master_name, std::vector<std::string> sentinels, ConnOptions opts,
                  std::chrono::milliseconds recheck_after = std::chrono::seconds(1));
  errutil::Result<std::string> Locate(const context::Context& ctx) override;
  void Invalidate() override;
  bool MayMove() const override { return true; }

 private:
  const std::string master_name_;
  const ConnOptions opts_;
  const std::chrono::milliseconds recheck_after_;
  std::mutex mu_;
  std::vector<std::string> sentinels_;
  std::string master_;
  std::chrono::steady_clock::time_point located_at_;
};

}  // namespace kolvarine::redis::internal

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_LOCATOR_H_
