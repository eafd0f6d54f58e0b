#ifndef KOLVARINE_INTERNAL_LIBS_LOGUTIL_CONTEXT_HANDLER_H_
#define KOLVARINE_INTERNAL_LIBS_LOGUTIL_CONTEXT_HANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "internal/libs/logutil/logger.h"

namespace kolvarine::logutil {

// Sits in front of the JSON line handler and adds what the request context knows:
// reqId, then orgId, actorType and actorId of the authenticated caller.
class ContextHandler final : public Handler {
 public:
  explicit ContextHandler(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}

  bool Enabled(const context::Context& ctx, Level level) const override;
  void Handle(const context::Context& ctx, const Record& record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string name) const override;

 private:
  std::shared_ptr<Handler> inner_;
};

inline std::shared_ptr<Handler> NewContextHandler(std::shared_ptr<Handler> inner) {
  return std::make_shared<ContextHandler>(std::move(inner));
}

}  // namespace kolvarine::logutil

#endif  // KOLVARINE_INTERNAL_LIBS_LOGUTIL_CONTEXT_HANDLER_H_
