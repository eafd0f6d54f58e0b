/*
 * Checks how a handler's result becomes an HTTP answer, using a recorder for the writer and an
 * error handler that only counts. A result with a value must bypass the error handler and one with
 * a failure must reach it. The wording of field failures is pinned separately.
 */
#include "internal/server/api/oapi/answer.h"

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

namespace kolvarine::oapi {
namespace {

// Reports what reached it, so a test sees whether the adapter went that way.
class CountingErrorHandler final : public OapiErrorHandler {
 public:
  void HandleError(server::ResponseWriter& w, const server::Request&, int status,
                   const errutil::Err&) const override {
    ++calls;
    w.WriteHeader(status);
  }
  // Mutable because HandleError is const in the interface.
  mutable int calls = 0;
};

// A body without Validate(), as the secret-read records are: written as it is.
struct Unchecked {
  std::string comment;
  // With ToJSON() alone, this body takes the WriteJSON branch of WriteAnswer, not the AppendJSON
  // one.
  boost::json::value ToJSON() const { return boost::json::object{{"comment", comment}}; }
};

TEST(WriteResultTest, BodiesWithoutValidationAreWrittenUnchanged) {
  CountingErrorHandler errors;
  server::Request r;
  server::ResponseRecorder w;
  // Status 0 falls back to the default passed below, 200. The empty comment must still be written,
  // not refused.
  HandlerResult<ResponseData<Unchecked>> result = ResponseData<Unchecked>{Unchecked{""}, {}, 0};
  WriteResult(errors, w, r, "Op", result, 200);
  EXPECT_EQ(errors.calls, 0);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"comment\":\"\"}\n");

  // No body: the status alone.
  server::ResponseRecorder empty;
  // The data's 204 wins over the default 200, and the missing body becomes a JSON null, for which
  // WriteJSON writes no text, not even the newline.
  result = ResponseData<Unchecked>{std::nullopt, {}, 204};
  WriteResult(errors, empty, r, "Op", result, 200);
  EXPECT_EQ(empty.status(), 204);
  EXPECT_EQ(empty.body(), "");

  server::ResponseRecorder failed;
  // The failure carries no data, so no status was asked for and FailureStatus gives 500.
  result = std::unexpected(HandlerFailure<ResponseData<Unchecked>>{errutil::Err("boom"), {}});
  WriteResult(errors, failed, r, "Op", result, 200);
  EXPECT_EQ(errors.calls, 1);
  EXPECT_EQ(failed.status(), 500);
}

TEST(FormatFieldFailuresTest, RuleMessages) {
  auto failure = [](std::string field, std::string tag, std::string param) {
    FieldFailure f;
    f.field = std::move(field);
    f.tag = std::move(tag);
    f.param = std::move(param);
    return f;
  };
  // The wording follows the tag: min and max speak of a length, gt to lte of the value itself, and
  // uuid gets the general form that names the tag.
  std::vector<FieldFailure> failures = {
      failure("a", "required", ""), failure("b", "min", "1"),  failure("c", "max", "9"),
      failure("d", "gt", "2"),      failure("e", "gte", "3"),  failure("f", "lt", "4"),
      failure("g", "lte", "5"),     failure("h", "email", ""), failure("i", "uuid", ""),
  };
  EXPECT_EQ(FormatFieldFailures("Body.", failures),
            "Body.a is required\n"
            "Body.b length must be greater than or equal to 1\n"
            "Body.c length must be less than or equal to 9\n"
            "Body.d must be greater than 2\n"
            "Body.e must be greater than or equal to 3\n"
            "Body.f must be less than 4\n"
            "Body.g must be less than or equal to 5\n"
            "Body.h must be a valid email\n"
            "Body.i is not valid (uuid)");
}

}  // namespace
}  // namespace kolvarine::oapi
