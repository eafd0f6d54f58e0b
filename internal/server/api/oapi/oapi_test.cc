/*
 * Pins the decoder's error texts and positions, the rules for reading text members, and the form
 * of a written JSON answer.
 */
#include "internal/server/api/oapi/oapi.h"

#include <gtest/gtest.h>

namespace kolvarine::oapi {
namespace {

TEST(DecodeObjectTest, ErrorTexts) {
  struct Case {
    std::string body;
    std::string want_prefix;
  } cases[] = {
      {"", "request body is empty"},
      {" \n\t", "request body is empty"},
      {"{\"name\":", "malformed JSON at position 8: "},
      {"{\"name\" 1}", "malformed JSON at position 8: "},
      {"{} {}", "malformed JSON at position 3: "},
      {"[1]", "invalid type for field \"\": expected object, got array"},
      {std::string(100, '[') + std::string(100, ']'), "malformed JSON at position 64: "},
  };
  // Positions are offsets from 0. `{"name":` is 8 characters long and ends too early, at 8; in
  // `{"name" 1}` the 1 stands at offset 8, where a colon was due.
  for (const auto& c : cases) {
    auto got = DecodeObject(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    // Only the beginning is compared, since the parser's own message follows the position.
    EXPECT_EQ(got.error().Text().substr(0, c.want_prefix.size()), c.want_prefix) << c.body;
  }
}

TEST(DecodeObjectTest, ReadsTextFieldsAndIgnoresOthers) {
  auto object = DecodeObject(R"( {"name":"a<b","orgId":null,"extra":[1]} )");
  ASSERT_TRUE(object.has_value());
  // The preset shows that a null member leaves the output alone instead of clearing it.
  std::string name, org = "kept";
  EXPECT_TRUE(ReadString(*object, "name", name));
  EXPECT_TRUE(ReadString(*object, "orgId", org));
  EXPECT_EQ(name, "a<b");
  EXPECT_EQ(org, "kept");
  auto wrong = ReadString(*object, "extra", name);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "invalid type for field \"extra\": expected string, got array");
}

TEST(WriteJSONTest, KeepsContentTypeAndEndsWithNewline) {
  server::ResponseRecorder w;
  WriteJSON(w, 201, boost::json::object{{"message", "<ok>"}});
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"message\":\"\\u003cok\\u003e\"}\n");
}

}  // namespace
}  // namespace kolvarine::oapi
