/*
 * Checks the encoded key order of the error records and the names under which missing fields are
 * reported.
 */
#include "internal/server/api/shared/records.h"

#include <gtest/gtest.h>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::shared {
namespace {

// Gives "<namespace> <tag>" for each failure and an empty list on success. An error of another
// kind becomes one telling entry, so the comparison fails with its text instead of reading a null
// pointer.
std::vector<std::string> Namespaces(const errutil::Status& st) {
  std::vector<std::string> out;
  if (st) return out;
  const auto* list = st.error().As<validator::ValidationErrors>();
  if (list == nullptr) return {"not a validation list: " + st.error().Text()};
  for (const auto& item : list->items()) out.push_back(item.ns + " " + item.tag);
  return out;
}

TEST(RecordsTest, KeysInOrderAndEmptyPartsLeftOut) {
  Error e{"r", 404, "NotFound", "gone", {}};
  EXPECT_EQ(jsonenc::Encode(e.ToJSON()),
            R"({"reqId":"r","statusCode":404,"error":"NotFound","message":"gone"})");
  // With details and fieldErrors both filled, this fixes their order: details first.
  ValidationError v{"r", 400, "ValidationFailure", "Validation failed", {{"k", "v"}}, {{"f", "m"}}};
  EXPECT_EQ(jsonenc::Encode(v.ToJSON()),
            R"({"reqId":"r","statusCode":400,"error":"ValidationFailure",)"
            R"("message":"Validation failed","details":{"k":"v"},)"
            R"("fieldErrors":[{"field":"f","message":"m"}]})");
}

TEST(RecordsTest, ValidateNamesTheMissingFields) {
  // Status 0 and empty details are accepted.
  EXPECT_TRUE(Error({"r", 0, "E", "m", {}}).Validate().has_value());
  EXPECT_EQ(Namespaces(Error{}.Validate()),
            (std::vector<std::string>{"Error.reqId required", "Error.error required",
                                      "Error.message required"}));
  // Only the second item lacks its field, so the reported index must be 1, counted from zero.
  ValidationError v{"r", 400, "E", "m", {}, {{"f", "m"}, {"", "m"}}};
  EXPECT_EQ(Namespaces(v.Validate()),
            std::vector<std::string>{"ValidationError.FieldErrors[1].field required"});
}

}  // namespace
}  // namespace kolvarine::shared
