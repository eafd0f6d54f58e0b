#ifndef KOLVARINE_INTERNAL_SERVER_ROUTER_H_
#define KOLVARINE_INTERNAL_SERVER_ROUTER_H_

// A small path router: routes by method and path pattern, where a pattern segment
// written {name} matches any one non-empty segment and is handed to the handler as
// a path parameter (percent-decoded). Paths are matched as sent: "%2F" is part of
// a segment, never a separator. Routers are views on one shared route table: Route() makes a
// view with a longer prefix, Group() one with its own middleware list, so route
// groups and sub-routers compose without knowing each other.
//
// Every route declares its Execution class; blocking is the default. The server
// asks ExecutionOf() before the chain runs, to choose the thread that runs it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/http.h"

namespace kolvarine::server {

class Router {
 public:
  Router();

  // Middleware for the routes registered on this view (and views made from it)
  // from now on; routes registered earlier keep the chain they were given.
  void Use(Middleware middleware);

  // Registers `handler` for `method` on the view's prefix followed by `pattern`.
  // A pattern "/" under a prefix names the prefix itself. The route's middleware
  // runs in the same class as its handler: a group middleware that blocks (a
  // database look-up) makes every route of the group blocking.
  void Handle(std::string_view method, std::string_view pattern, Handler handler,
              Execution execution = Execution::kBlocking);
  void Get(std::string_view pattern, Handler handler, Execution execution = Execution::kBlocking) {
    Handle("GET", pattern, std::move(handler), execution);
  }
  void Post(std::string_view pattern, Handler handler, Execution execution = Execution::kBlocking) {
    Handle("POST", pattern, std::move(handler), execution);
  }
  void Put(std::string_view pattern, Handler handler, Execution execution = Execution::kBlocking) {
    Handle("PUT", pattern, std::move(handler), execution);
  }
  void Patch(std::string_view pattern, Handler handler,
             Execution execution = Execution::kBlocking) {
    Handle("PATCH", pattern, std::move(handler), execution);
  }
  void Delete(std::string_view pattern, Handler handler,
              Execution execution = Execution::kBlocking) {
    Handle("DELETE", pattern, std::move(handler), execution);
  }

  // Calls `build` with a view under `prefix` that inherits this view's middleware.
  void Route(std::string_view prefix, const std::function<void(Router&)>& build);
  // Calls `build` with a view on the same prefix whose Use() stays inside the group.
  void Group(const std::function<void(Router&)>& build);

  // Replace the default answers, 404 "404 page not found" and 405 with "Allow",
  // which are non-blocking; a replacement is blocking unless declared otherwise.
  void NotFound(Handler handler, Execution execution = Execution::kBlocking);
  void MethodNotAllowed(Handler handler, Execution execution = Execution::kBlocking);

  // Routes one request: sets its path parameters and calls the matching handler.
  void Serve(ResponseWriter& w, Request& r) const;
  // The class of what Serve would run for `method` and `path`: the route's, or
  // that of the not-found or method-not-allowed answer. Any thread may call it.
  Execution ExecutionOf(std::string_view method, std::string_view path) const;
  // The router as the last handler of a chain. The handler shares the table.
  Handler AsHandler() const;

 private:
  struct Table;
  Router(std::shared_ptr<Table> table, std::string prefix, std::vector<Middleware> middlewares);

  std::shared_ptr<Table> table_;
  std::string prefix_;
  std::vector<Middleware> middlewares_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_ROUTER_H_
