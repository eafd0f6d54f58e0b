#include "internal/services/permission/templates.h"

#include <gtest/gtest.h>

namespace kolvarine::permission {
namespace {

TEST(TemplatesTest, FillsPathsThroughNestedObjects) {
  const boost::json::object vars = {{"identity",
                                     {{"id", "7c0e"},
                                      {"username", "say \"hi\"\\"},
                                      {"metadata", {{"team", "blue"}, {"a.b", "dotted"}}},
                                      {"auth", boost::json::object()}}}};
  const struct {
    std::string text, want;
  } cases[] = {
      {R"("{{identity.id}}")", R"("7c0e")"},
      {R"("/{{ identity.metadata.team }}/**")", R"("/blue/**")"},
      // Quotes and backslashes stay escaped inside the JSON string.
      {R"("{{identity.username}}")", R"("say \"hi\"\\")"},
      // A path that names nothing is left as written.
      {R"("{{identity.metadata.nope}}")", R"("{{identity.metadata.nope}}")"},
      {R"("{{unknown}}")", R"("{{unknown}}")"},
      {R"("{{ .userId }}")", R"("{{ .userId }}")"},
      {R"("{{identity.id.more}}")", R"("{{identity.id.more}}")"},
      {R"("{{identity.metadata.a.b}}")", R"("{{identity.metadata.a.b}}")"},
      // Other values go in as their JSON text.
      {R"({{identity.auth}})", R"({})"},
      {R"("{{}}" "{{identity.id}")", R"("{{}}" "{{identity.id}")"},
      {"{{{identity.id}}", "{{{identity.id}}"},  // the inner text is "{identity.id"
      {"a{{identity.id}}b{{identity.metadata.team}}c", "a7c0ebbluec"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FillTemplates(c.text, vars), c.want) << c.text;
}

}  // namespace
}  // namespace kolvarine::permission
