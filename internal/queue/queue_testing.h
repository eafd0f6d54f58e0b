#ifndef KOLVARINE_INTERNAL_QUEUE_QUEUE_TESTING_H_
#define KOLVARINE_INTERNAL_QUEUE_QUEUE_TESTING_H_

// For the queue's tests, its crash helper and its benchmark: a client of the
// test servers (scripts/services.sh), standalone or cluster, and a payload type.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/database/redis/client.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::queue::testing {

// The variable that says where the test server of `mode` ("standalone" or
// "cluster") listens.
inline std::string ServerVariable(const std::string& mode) {
  return mode == "cluster" ? "KV_TEST_REDIS_CLUSTER_ADDRS" : "KV_TEST_REDIS_ADDR";
}

// A client of `addrs` (one address, or the cluster's list joined by commas).
inline errutil::Result<std::shared_ptr<redis::Client>> Connect(const std::string& mode,
                                                               const std::string& addrs) {
  if (mode != "cluster") {
    auto c = redis::NewClient(addrs, redis::ClientOptions{});
    if (!c) return errutil::Fail(c.error());
    return std::shared_ptr<redis::Client>(std::move(*c));
  }
  redis::ClusterOptions opts;
  for (size_t start = 0; start <= addrs.size();) {
    size_t comma = addrs.find(',', start);
    if (comma == std::string::npos) comma = addrs.size();
    if (comma > start) opts.addrs.push_back(addrs.substr(start, comma - start));
    start = comma + 1;
  }
  auto c = redis::NewClusterClient(std::move(opts));
  if (!c) return errutil::Fail(c.error());
  return std::shared_ptr<redis::Client>(std::move(*c));
}

// {"text": ..., "n": ...}
struct Payload {
  std::string text;
  int64_t n = 0;

  boost::json::value ToJSON() const { return boost::json::object{{"text", text}, {"n", n}}; }
  static errutil::Result<Payload> FromJSON(const boost::json::value& v) {
    const auto* o = v.if_object();
    if (o == nullptr) return errutil::Fail(errutil::Err("payload is not an object"));
    Payload p;
    if (const auto* t = o->if_contains("text")) {
      if (!t->is_string()) return errutil::Fail(errutil::Err("text is not a text"));
      p.text = std::string(t->get_string());
    }
    if (const auto* n = o->if_contains("n")) {
      if (!n->is_int64()) return errutil::Fail(errutil::Err("n is not an integer"));
      p.n = n->get_int64();
    }
    return p;
  }
};

}  // namespace kolvarine::queue::testing

#endif  // KOLVARINE_INTERNAL_QUEUE_QUEUE_TESTING_H_
