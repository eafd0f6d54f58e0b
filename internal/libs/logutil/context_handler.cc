#include "internal/libs/logutil/context_handler.h"

#include "internal/libs/identity/identity.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::logutil {

bool ContextHandler::Enabled(const context::Context& ctx, Level level) const {
  return inner_->Enabled(ctx, level);
}

void ContextHandler::Handle(const context::Context& ctx, const Record& record) {
  Record copy = record;
  if (std::string id = requestid::FromContext(ctx); !id.empty()) {
    copy.attrs.emplace_back("reqId", id);
  }
  if (auto caller = identity::IdentityFromContext(ctx)) {
    const identity::Identity& who = **caller;
    if (!who.OrgID.IsNil()) copy.attrs.emplace_back("orgId", who.OrgID.String());
    copy.attrs.emplace_back("actorType", who.Actor);
    copy.attrs.emplace_back("actorId", who.ActorID.String());
  }
  inner_->Handle(ctx, copy);
}

std::shared_ptr<Handler> ContextHandler::WithAttrs(std::vector<Attr> attrs) const {
  return std::make_shared<ContextHandler>(inner_->WithAttrs(std::move(attrs)));
}

std::shared_ptr<Handler> ContextHandler::WithGroup(std::string name) const {
  return std::make_shared<ContextHandler>(inner_->WithGroup(std::move(name)));
}

}  // namespace kolvarine::logutil
