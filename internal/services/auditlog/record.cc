/*
 * Turns a record into the JSON text of a stream entry. StreamRecord builds the object key by key,
 * passing both metadata values through Normalised and both times through FormatTime, and jsonenc
 * writes it out.
 */
#include "internal/services/auditlog/record.h"

#include <time.h>

#include <cstdlib>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::auditlog {

namespace json = boost::json;

namespace {

// Lets the consumer expect an object for lists and absent metadata too: [1,2] becomes
// {"data":[1,2]} and null becomes {}. Other values pass unchanged.
json::value Normalised(const json::value& metadata) {
  if (metadata.is_array()) return json::object{{"data", metadata}};
  if (metadata.is_null()) return json::object();
  return metadata;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns / 1'000'000'000);
  int64_t frac = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 leave a negative rest. Half a second before
  // the epoch gives 0 s and -500000000 ns, corrected here to -1 s and +500000000 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  struct tm local {};
  localtime_r(&secs, &local);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (frac != 0) {
    // Padding to nine digits keeps the leading zeros: 50 ms is "050000000", cut to "05". As frac
    // is not zero, a digit always remains.
    std::string digits = fmt::format("{:09}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out.append(".").append(digits);
  }
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is written separately, so the parts must be positive: -12600 s is 210 minutes,
    // giving "-03:30".
    const long minutes = std::labs(offset) / 60;
    out.append(fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60));
  }
  return out;
}

// A new key must be inserted at its sorted place. projectName is left out, and updatedAt repeats
// createdAt.
std::string StreamRecord(const Record& r, const uuid::UUID& id) {
  // Inserted in sorted order; the writer keeps it.
  json::object o;
  o["actor"] = r.actor;
  o["actorMetadata"] = Normalised(r.actorMetadata);
  o["createdAt"] = FormatTime(r.createdAt);
  o["eventMetadata"] = Normalised(r.eventMetadata);
  o["eventType"] = r.eventType;
  o["expiresAt"] = FormatTime(r.expiresAt);
  o["id"] = id.String();
  o["ipAddress"] = r.ipAddress;
  o["orgId"] = r.orgId.String();
  o["projectId"] = r.projectId;
  o["updatedAt"] = FormatTime(r.createdAt);
  o["userAgent"] = r.userAgent;
  o["userAgentType"] = r.userAgentType;
  return jsonenc::Encode(o);
}

}  // namespace kolvarine::auditlog
