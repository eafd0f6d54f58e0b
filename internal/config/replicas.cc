/*
 * Decodes the JSON list of read replicas in order and gives up at the first problem, naming the
 * element by its index from 0.
 */
#include "internal/config/replicas.h"

#include <boost/json/parse.hpp>

#include "internal/libs/fn/fn.h"

namespace kolvarine::config {
namespace {

// Sets `field` from a JSON text; null leaves it as it is.
errutil::Status SetText(const boost::json::value& value, std::string& field, size_t index,
                        std::string_view key) {
  if (value.is_null()) return {};
  if (!value.is_string()) {
    return errutil::Fail(errutil::Errorf("read replica {}: {} must be a text", index, key));
  }
  field = std::string(value.get_string());
  return {};
}

}  // namespace

errutil::Result<std::vector<DBReadReplica>> ParseDBReadReplicas(std::string_view text) {
  boost::system::error_code ec;
  // This overload reports bad JSON through `ec` instead of throwing.
  boost::json::value root = boost::json::parse(text, ec);
  if (ec) return errutil::Fail(errutil::Errorf("invalid JSON: {}", ec.message()));
  std::vector<DBReadReplica> replicas;
  // A JSON null counts as an empty list.
  if (root.is_null()) return replicas;
  if (!root.is_array()) return errutil::Fail(errutil::Err("expected a JSON list of objects"));
  const boost::json::array& items = root.get_array();
  for (size_t i = 0; i < items.size(); ++i) {
    DBReadReplica replica;
    // A null element is treated like an empty object and fails the address check below, so
    // "[null]" reports that replica 0 lacks DB_CONNECTION_URI.
    if (!items[i].is_null()) {
      if (!items[i].is_object()) {
        return errutil::Fail(errutil::Errorf("read replica {}: expected an object", i));
      }
      for (const auto& member : items[i].get_object()) {
        // Keys that differ only in letter case are separate members here, so the later text wins,
        // while a later null leaves the earlier one in place.
        if (fn::EqualFold(member.key(), "DB_CONNECTION_URI")) {
          KV_RETURN_IF_ERROR(
              SetText(member.value(), replica.DB_CONNECTION_URI, i, "DB_CONNECTION_URI"));
        } else if (fn::EqualFold(member.key(), "DB_ROOT_CERT")) {
          KV_RETURN_IF_ERROR(SetText(member.value(), replica.DB_ROOT_CERT, i, "DB_ROOT_CERT"));
        }
      }
    }
    // A replica without an address cannot be opened; say so here rather than as
    // an obscure connection failure later.
    if (replica.DB_CONNECTION_URI.empty()) {
      return errutil::Fail(errutil::Errorf("read replica {}: DB_CONNECTION_URI is required", i));
    }
    replicas.push_back(std::move(replica));
  }
  return replicas;
}

}  // namespace kolvarine::config
