#ifndef KOLVARINE_INTERNAL_QUEUE_TASK_H_
#define KOLVARINE_INTERNAL_QUEUE_TASK_H_

// Typed tasks over the service. A payload type P is written as JSON by its
// member `boost::json::value ToJSON() const` and read back by
// `static errutil::Result<P> FromJSON(const boost::json::value&)`:
//
//   inline const queue::Task<Mail> kSendMail{"mail:send"};
//   queue::RegisterHandler<Mail>(*q, kSendMail, [](const context::Context& ctx,
//                                                  const Mail& m) { return Send(ctx, m); });
//   queue::Enqueue(ctx, q.get(), kSendMail, mail, queue::WithMaxRetry(3));

#include <functional>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/queue/options.h"
#include "internal/queue/service.h"

namespace kolvarine::queue {

template <typename P>
struct Task {
  std::string name;
};

template <typename P>
using Handler = std::function<errutil::Status(const context::Context& ctx, const P& payload)>;

// Fails with "enqueue task <name>: queue service is nil" without a service, and
// as Service::EnqueueJSON says otherwise.
template <typename P>
errutil::Status Enqueue(const context::Context& ctx, Service* service, const Task<P>& task,
                        const P& payload, const EnqueueOpts& opts = {}) {
  if (service == nullptr) {
    return errutil::Fail(errutil::Errorf("enqueue task {}: queue service is nil", task.name));
  }
  return service->EnqueueJSON(ctx, task.name, jsonenc::Encode(payload.ToJSON()), opts);
}

// The payload of each delivery is decoded before `handler` runs; a payload that
// does not decode fails the attempt with "unmarshal payload for task <name>: <cause>".
template <typename P>
void RegisterHandler(Service& service, const Task<P>& task, Handler<P> handler) {
  service.Handle(task.name, [name = task.name, handler = std::move(handler)](
                                const context::Context& ctx, std::string_view text) {
    boost::system::error_code ec;
    boost::json::value json = boost::json::parse(text, ec);
    if (ec) {
      return errutil::Status(
          errutil::Fail(errutil::Errorf("unmarshal payload for task {}: {}", name, ec.message())));
    }
    auto payload = P::FromJSON(json);
    if (!payload) {
      return errutil::Status(
          errutil::Fail(errutil::Wrapf(payload.error(), "unmarshal payload for task {}", name)));
    }
    return handler(ctx, *payload);
  });
}

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_TASK_H_
