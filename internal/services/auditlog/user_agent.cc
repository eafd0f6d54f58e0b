/*
 * Sorts a User-Agent text into one of a few fixed names by trying exact matches, then "mozilla",
 * then the SDK names; the views returned point to string literals and never to the argument.
 */
#include "internal/services/auditlog/user_agent.h"

#include <algorithm>

namespace kolvarine::auditlog {
namespace {

bool ContainsFolded(std::string_view text, std::string_view lower_word) {
  // Only `text` is folded, and only A to Z, so lower_word must already be in lower case.
  auto it =
      std::search(text.begin(), text.end(), lower_word.begin(), lower_word.end(),
                  [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  return it != text.end();
}

}  // namespace

std::string_view GetUserAgentType(std::string_view user_agent) {
  if (user_agent.empty()) return "other";
  for (std::string_view exact : {"cli", "k8-operator", "terraform"}) {
    if (user_agent == exact) return exact;
  }
  // Tested before the SDK names, so a text with both is "web".
  if (ContainsFolded(user_agent, "mozilla")) return "web";
  for (std::string_view sdk : {"KolvarineNodeSDK", "KolvarinePythonSDK"}) {
    if (user_agent.find(sdk) != std::string_view::npos) return sdk;
  }
  return "other";
}

}  // namespace kolvarine::auditlog
