#ifndef KOLVARINE_INTERNAL_SERVER_ROUTER_H_
#define KOLVARINE_INTERNAL_SERVER_ROUTER_H_

// A small path router: routes by method and path pattern, where a pattern segment
// written {name} matches any one non-empty segment and is handed to the handler as
// a path parameter. Routers are views on one shared route table: Route() makes a
// view with a longer prefix, Group() one with its own middleware list, so route
// groups and sub-routers compose without knowing each other.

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
  // A pattern "/" under a prefix names the prefix itself.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);
  void Get(std::string_view pattern, Handler handler) {
    Handle("GET", pattern, std::move(handler));
  }
  void Post(std::string_view pattern, Handler handler) {
    Handle("POST", pattern, std::move(handler));
  }
  void Put(std::string_view pattern, Handler handler) {
    Handle("PUT", pattern, std::move(handler));
  }
  void Patch(std::string_view pattern, Handler handler) {
    Handle("PATCH", pattern, std::move(handler));
  }
  void Delete(std::string_view pattern, Handler handler) {
    Handle("DELETE", pattern, std::move(handler));
  }

  // Calls `build` with a view under `prefix` that inherits this view's middleware.
  void Route(std::string_view prefix, const std::function<void(Router&)>& build);
  // Calls `build` with a view on the same prefix whose Use() stays inside the group.
  void Group(const std::function<void(Router&)>& build);

  // Replace the default answers: 404 "404 page not found" and 405 with "Allow".
  void NotFound(Handler handler);
  void MethodNotAllowed(Handler handler);

  // Routes one request: sets its path parameters and calls the matching handler.
  void Serve(ResponseWriter& w, Request& r) const;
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
