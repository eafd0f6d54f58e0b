/*
 * Keeps routes in a tree with one level per path segment; a request is served by walking to a node
 * and picking that node's route by method. Handle folds the view's prefix and middleware into what
 * it stores, so Serve and ExecutionOf need only the table and the request. The views share one
 * table and nothing here locks it, so registration has to be finished before other threads look
 * routes up.
 */
#include "internal/server/router.h"

#include <map>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "internal/server/target.h"

namespace kolvarine::server {
namespace {

// A path's segments, and the parameter values met while matching; held inline,
// as paths are short.
using SegmentList = boost::container::small_vector<std::string_view, 16>;
using ValueList = boost::container::small_vector<std::string_view, 8>;

// "/a/{b}/" -> {"a", "{b}"}; "/" and "" -> {}. Empty inner segments are kept, so
// "/a//b" does not match "/a/b".
SegmentList Segments(std::string_view path) {
  SegmentList out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return out;
  // The part after the last slash is pushed even when empty: "/a/" gives {"a", ""} and so misses
  // the pattern "/a". The views point into `path`, which must outlive the list.
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool IsParam(std::string_view segment) {
  // "{}" is a literal, as a parameter needs a name; so is "{id}.json", as the braces must enclose
  // the whole segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// "/api" with "/" gives "/api", "/api" with "x" gives "/api/x", and two empty strings give "/".
std::string JoinPattern(std::string_view prefix, std::string_view pattern) {
  std::string out(prefix);
  if (!pattern.empty() && pattern.front() != '/') out.push_back('/');
  out.append(pattern);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out.push_back('/');
  return out;
}

void DefaultNotFound(ResponseWriter& w, Request&) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(404);
  w.Write("404 page not found\n");
}

}  // namespace

struct Router::Table {
  struct Route {
    Handler handler;
    std::vector<std::string> param_names;
    Execution execution = Execution::kBlocking;
  };
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    // One child for all parameter names: "/x/{a}" and "/x/{b}/c" share this node, and each Route
    // keeps its own names.
    std::unique_ptr<Node> param;
    std::map<std::string, Route, std::less<>> routes;  // by method
  };

  Node root;
  Handler not_found = DefaultNotFound;
  Execution not_found_execution = Execution::kNonBlocking;
  Handler method_not_allowed;  // null: the default answer
  Execution method_not_allowed_execution = Execution::kNonBlocking;

  // The node serving `path`, or nullptr; `values` gets its parameter segments.
  const Node* Find(std::string_view path, ValueList& values) const {
    if (path.empty() || path.front() != '/') return nullptr;
    return Match(root, Segments(path), 0, values);
  }

  // The node serving `segs` from `i` on, filling `values` with the parameter
  // segments met; literal segments win over parameters.
  const Node* Match(const Node& node, const SegmentList& segs, size_t i, ValueList& values) const {
    // A node without routes is only a step towards longer patterns. The method plays no part here:
    // if the node found lacks it, the answer is 405, even where a parameter route would have had
    // it.
    if (i == segs.size()) return node.routes.empty() ? nullptr : &node;
    if (auto it = node.literals.find(segs[i]); it != node.literals.end()) {
      if (const Node* found = Match(*it->second, segs, i + 1, values)) return found;
    }
    // Also reached when the literal branch led nowhere: with "/a/b/c" and "/a/{x}/d" registered,
    // "/a/b/d" enters "b", finds no "d" and comes back to match x = "b".
    if (node.param && !segs[i].empty()) {
      values.push_back(segs[i]);
      if (const Node* found = Match(*node.param, segs, i + 1, values)) return found;
      // A failed branch must leave `values` as it was, since Serve pairs values with names by
      // position.
      values.pop_back();
    }
    return nullptr;
  }
};

Router::Router() : table_(std::make_shared<Table>()) {}

Router::Router(std::shared_ptr<Table> table, std::string prefix,
               std::vector<Middleware> middlewares)
    : table_(std::move(table)), prefix_(std::move(prefix)), middlewares_(std::move(middlewares)) {}

void Router::Use(Middleware middleware) { middlewares_.push_back(std::move(middleware)); }

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler,
                    Execution execution) {
  std::string full = JoinPattern(prefix_, pattern);
  Table::Node* node = &table_->root;
  Table::Route route;
  for (std::string_view seg : Segments(full)) {
    if (IsParam(seg)) {
      if (!node->param) node->param = std::make_unique<Table::Node>();
      route.param_names.emplace_back(seg.substr(1, seg.size() - 2));
      node = node->param.get();
    } else {
      auto& child = node->literals[std::string(seg)];
      if (!child) child = std::make_unique<Table::Node>();
      node = child.get();
    }
  }
  // Wraps the handler in the list as it stands now; the middleware added first runs outermost.
  route.handler = Chain(middlewares_, std::move(handler));
  route.execution = execution;
  node->routes[std::string(method)] = std::move(route);
}

void Router::Route(std::string_view prefix, const std::function<void(Router&)>& build) {
  Router sub(table_, JoinPattern(prefix_, prefix), middlewares_);
  // With "/" kept as the prefix, "/a" would join to "//a", whose first segment is empty.
  if (sub.prefix_ == "/") sub.prefix_.clear();
  build(sub);
}

void Router::Group(const std::function<void(Router&)>& build) {
  Router group(table_, prefix_, middlewares_);
  build(group);
}

void Router::NotFound(Handler handler, Execution execution) {
  // Goes into the shared table, so it holds for all views whichever one sets it, and runs without
  // their middleware.
  table_->not_found = std::move(handler);
  table_->not_found_execution = execution;
}

void Router::MethodNotAllowed(Handler handler, Execution execution) {
  table_->method_not_allowed = std::move(handler);
  table_->method_not_allowed_execution = execution;
}

Execution Router::ExecutionOf(std::string_view method, std::string_view path) const {
  const Table& t = *table_;
  ValueList values;
  // The branches from here on must mirror those of Serve, or a handler is run in the wrong class.
  const Table::Node* node = t.Find(path, values);
  if (node == nullptr) return t.not_found_execution;
  auto it = node->routes.find(method);
  if (it == node->routes.end()) return t.method_not_allowed_execution;
  return it->second.execution;
}

void Router::Serve(ResponseWriter& w, Request& r) const {
  const Table& t = *table_;
  ValueList values;
  const Table::Node* node = t.Find(r.path, values);
  if (node == nullptr) return t.not_found(w, r);

  auto it = node->routes.find(r.method);
  if (it == node->routes.end()) {
    if (t.method_not_allowed) return t.method_not_allowed(w, r);
    std::string allow;
    for (const auto& [method, route] : node->routes) {
      if (!allow.empty()) allow += ", ";
      allow += method;
    }
    w.header().Set("Allow", allow);
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(405);
    w.Write("405 method not allowed\n");
    return;
  }
  const Table::Route& route = it->second;
  r.path_params.clear();
  // Both lists are equally long: each parameter step to the node added one name in Handle and one
  // value in Match. Decoding follows the split, so a decoded slash cannot shift segments.
  for (size_t i = 0; i < values.size(); ++i) {
    r.path_params[route.param_names[i]] = PercentDecode(values[i]);
  }
  route.handler(w, r);
}

Handler Router::AsHandler() const {
  return [router = *this](ResponseWriter& w, Request& r) { router.Serve(w, r); };
}

}  // namespace kolvarine::server
