/*
 * Checks the shape of a region and builds service host names from it. ServiceHost pastes the
 * region in unchecked, so ValidateRegion must have accepted it first.
 */
#include "internal/ee/services/externalkms/aws/region.h"

namespace kolvarine::externalkms::aws {

errutil::Status ValidateRegion(std::string_view region) {
  if (region.empty()) return errutil::Fail(errutil::Err("AWS region is required"));
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool ok = region.size() <= 32 && lower(region.front()) && digit(region.back());
  for (size_t i = 0; ok && i < region.size(); ++i) {
    const char c = region[i];
    // The first character is already known to be a letter, so region[i - 1] is not read at i = 0.
    // "us--east-1" fails at i = 3.
    ok = lower(c) || digit(c) || (c == '-' && region[i - 1] != '-');
  }
  if (!ok) return errutil::Fail(errutil::Err("invalid AWS region"));
  return {};
}

std::string ServiceHost(std::string_view service, std::string_view region) {
  std::string host = std::string(service) + "." + std::string(region) + ".amazonaws.com";
  if (region.starts_with("cn-")) host += ".cn";
  return host;
}

}  // namespace kolvarine::externalkms::aws
