/*
 * Joins field failures into one text, putting the newline before every line but the first, so none
 * trails and an empty list gives an empty text.
 */
#include "internal/server/api/oapi/answer.h"

#include <fmt/format.h>

namespace kolvarine::oapi {

std::string FormatFieldFailures(std::string_view prefix,
                                const std::vector<FieldFailure>& failures) {
  std::string out;
  for (const auto& f : failures) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{}{} {}", prefix, f.field, f.Message());
  }
  return out;
}

}  // namespace kolvarine::oapi
