/*
 * Turns the text of a shared file into profiles in one pass over its lines, keeping the section
 * that currently receives keys. Assignments are stored in file order, repeats included, and Get
 * searches them backwards so that a later one wins.
 */
#include "internal/ee/services/externalkms/aws/shared_files.h"

#include <boost/algorithm/string/case_conv.hpp>

namespace kolvarine::externalkms::aws {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Dropping '\r' lets files with CRLF line ends parse the same way.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

const cipher::SecretBytes* SharedProfile::Get(std::string_view key) const {
  // The last assignment of a key holds.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

std::vector<SharedProfile> ParseSharedFile(std::string_view text, SharedFileKind kind) {
  std::vector<SharedProfile> profiles;
  SharedProfile* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[') {
      // Cleared before the header is judged, so keys below a rejected header are dropped instead
      // of landing in the previous profile.
      current = nullptr;
      if (line.back() != ']') continue;
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      if (kind == SharedFileKind::kConfig && name != "default") {
        if (!name.starts_with("profile ") && !name.starts_with("profile\t")) continue;
        name = Trim(name.substr(8));
      }
      if (name.empty()) continue;
      // A section named twice adds to the first.
      for (SharedProfile& p : profiles) {
        if (p.name == name) current = &p;
      }
      if (current == nullptr)
        current = &profiles.emplace_back(SharedProfile{std::string(name), {}});
      continue;
    }
    // Split at the first '=', so a value may contain more of them: "a = b=c" gives "a" and "b=c".
    size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    // Get compares exactly, so its callers must pass lower-case keys.
    std::string key = boost::algorithm::to_lower_copy(std::string(Trim(line.substr(0, eq))));
    if (key.empty()) continue;
    current->values.emplace_back(std::move(key), cipher::SecretBytes(Trim(line.substr(eq + 1))));
  }
  return profiles;
}

}  // namespace kolvarine::externalkms::aws
