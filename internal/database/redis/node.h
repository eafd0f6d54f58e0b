#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_

// The connections to one server: idle ones are kept for reuse, a connection the
// server closed or a call broke is dropped on return.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/database/redis/conn.h"

namespace kolvarine::redis {

class Node {
 public:
  Node(std::string addr, ConnOptions opts, size_t max_idle);

  // An idle usable connection, or a new one.
  errutil::Result<std::unique_ptr<Conn>> Get(const context::Context& ctx);
  void Put(std::unique_ptr<Conn> conn);
  // Drops every idle connection; later Gets dial again.
  void Clear();

  const std::string& addr() const { return addr_; }

 private:
  const std::string addr_;
  const ConnOptions opts_;
  const size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_
