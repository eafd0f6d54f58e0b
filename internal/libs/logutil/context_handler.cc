#include "internal/libs/logutil/context_handler.h"

#include "internal/libs/requestid/requestid.h"
#include "internal/services/auth/identity.h"

namespace kolvarine::logutil {

bool ContextHandler::Enabled(const context::Context& ctx, Level level) const {
  return inner_->Enabled(ctx, level);
}

void ContextHandler::Handle(const context::Context& ctx, const Record& record) {
  Record copy = record;
  if (std::string id = requestid::FromContext(ctx); !id.empty()) {
    copy.attrs.emplace_back("reqId", id);
  }
  if (auto identity = auth::IdentityFromContext(ctx)) {
    if (!identity->OrgID.IsNil()) copy.attrs.emplace_back("orgId", identity->OrgID.String());
    copy.attrs.emplace_back("actorType", identity->Actor);
    copy.attrs.emplace_back("actorId", identity->ActorID.String());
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
