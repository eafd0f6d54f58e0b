#include "internal/database/redis/node.h"

namespace kolvarine::redis {

Node::Node(std::string addr, ConnOptions opts, size_t max_idle)
    : addr_(std::move(addr)), opts_(std::move(opts)), max_idle_(max_idle) {}

errutil::Result<std::unique_ptr<Conn>> Node::Get(const context::Context& ctx) {
  for (;;) {
    std::unique_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (conn->Usable()) return conn;
  }
  return Conn::Dial(ctx, addr_, opts_);
}

void Node::Put(std::unique_ptr<Conn> conn) {
  if (conn == nullptr || !conn->Usable()) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(conn));
}

void Node::Clear() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lock(mu_);
    drop.swap(idle_);
  }
}

}  // namespace kolvarine::redis
