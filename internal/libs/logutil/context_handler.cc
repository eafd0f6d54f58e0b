/*
 * Wraps another handler and passes each record on with up to four attributes read from the request
 * context; level checks go straight to the wrapped handler. Binding attributes or opening a group
 * wraps the inner handler's result again, so derived loggers keep adding the context's values.
 */
#include "internal/libs/logutil/context_handler.h"

#include <array>

#include <boost/container/static_vector.hpp>
#include <boost/json/monotonic_resource.hpp>

#include "internal/libs/identity/identity.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::logutil {

bool ContextHandler::Enabled(const context::Context& ctx, Level level) const {
  return inner_->Enabled(ctx, level);
}

void ContextHandler::Handle(const context::Context& ctx, const Record& record) {
  // The added texts live in this frame: the record is handed on, not copied.
  std::array<unsigned char, 256> arena;
  // Must be declared before the attributes that allocate from it, so that it is destroyed after
  // them. Once the 256 bytes are used up it takes further memory from the heap.
  boost::json::monotonic_resource memory(arena.data(), arena.size());
  boost::json::storage_ptr sp(&memory);
  auto text = [&](std::string_view v) { return boost::json::value(boost::json::string(v, sp)); };
  // Four is the most the branches below can add; a new attribute needs a larger capacity.
  boost::container::static_vector<Attr, 4> extra;
  if (std::string_view id = requestid::View(ctx); !id.empty()) {
    extra.emplace_back("reqId", text(id));
  }
  if (auto caller = identity::FindIdentity(ctx)) {
    const identity::Identity& who = *caller;
    if (!who.OrgID.IsNil()) extra.emplace_back("orgId", text(who.OrgID.String()));
    extra.emplace_back("actorType", text(who.Actor));
    extra.emplace_back("actorId", text(who.ActorID.String()));
  }
  inner_->HandleWith(ctx, record, extra);
}

std::shared_ptr<Handler> ContextHandler::WithAttrs(std::vector<Attr> attrs) const {
  return std::make_shared<ContextHandler>(inner_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<Handler> ContextHandler::WithGroup(std::string name) const {
  return std::make_shared<ContextHandler>(inner_->WithGroup(std::move(name)));
}

}  // namespace kolvarine::logutil
