/*
 * Checks the validator against a sample Request whose fields cover text, optional text, integer,
 * nested record and list rules. Request and Owner hand their fields over through DescribeFields,
 * which gives a JSON name, an own name, the value and a rule string. The table test starts from a
 * valid request in each case and compares the list from Failures; the other two tests look at the
 * error Struct returns and at the required_struct option.
 */
#include "internal/server/api/validator/validator.h"

#include <gtest/gtest.h>

namespace kolvarine::validator {
namespace {

struct Owner {
  std::string email;
  void DescribeFields(Fields& f) const {
    // The leading omitempty lets an empty email pass, so an empty owner is reported once, on the
    // record itself, and not again on its email.
    f.Text("email,omitempty", "Email", email, "omitempty,email");
  }
  bool IsZero() const { return email.empty(); }
};

struct Request {
  std::string name;
  std::string orgId;
  std::optional<std::string> slug;
  int64_t limit = 0;
  Owner owner;
  std::vector<Owner> members;

  void DescribeFields(Fields& f) const {
    f.Text("name", "Name", name, "required,min=2,max=5")
        .Text("orgId,omitempty", "OrgID", orgId, "required")
        .OptionalText("-", "Slug", slug, "required,oneof=a b")
        .Int("limit", "Limit", limit, "omitempty,gte=1,lte=100")
        .Record("owner", "Owner", owner, owner.IsZero(), "required")
        .List("members", "Members", members, "omitempty");
  }
};

// limit is 0, below gte=1, yet it passes because omitempty skips the remaining rules for a zero
// value.
Request Valid() { return {"abc", "org", "a", 0, {"x@y.io"}, {}}; }

TEST(ValidatorTest, FirstFailedRuleOfEachFieldInFieldOrder) {
  struct Case {
    std::string name;
    Request req;
    std::vector<std::pair<std::string, std::string>> want;  // namespace, message
  };
  auto with = [](auto change) {
    Request r = Valid();
    change(r);
    return r;
  };
  const Case cases[] = {
      {"valid", Valid(), {}},
      {"empty name fails required before min",
       with([](Request& r) { r.name = ""; }),
       {{"Request.name", "is required"}}},
      {"lengths count characters", with([](Request& r) { r.name = "\xc3\xa9\xc3\xa9"; }), {}},
      {"min and max",
       with([](Request& r) {
         // Length 1 is under min=2 and 101 is over lte=100, so both fields fail, and the errors
         // are expected in the order DescribeFields lists them.
         r.name = "a";
         r.limit = 101;
       }),
       {{"Request.name", "length must be greater than or equal to 2"},
        {"Request.limit", "must be less than or equal to 100"}}},
      {"max",
       with([](Request& r) { r.name = "abcdef"; }),
       {{"Request.name", "length must be less than or equal to 5"}}},
      {"a '-' JSON name gives the own name; absent optional fails required",
       with([](Request& r) { r.slug.reset(); }),
       {{"Request.Slug", "is required"}}},
      {"oneof has no text of its own",
       with([](Request& r) { r.slug = "c"; }),
       {{"Request.Slug", "is not valid (oneof)"}}},
      {"required record",
       with([](Request& r) { r.owner = {}; }),
       {{"Request.owner", "is required"}}},
      {"nested fields",
       with([](Request& r) { r.owner.email = "nope"; }),
       {{"Request.owner.email", "must be a valid email"}}},
      {"list items are named by index",
       with([](Request& r) {
         // Indexes start at 0: the item at [0] passes and "bad" at [1] gives the one error.
         r.members = {{"a@b.c"}, {"bad"}};
       }),
       {{"Request.members[1].email", "must be a valid email"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a whole list, so a missing, extra or reordered error fails the case too.
    std::vector<std::pair<std::string, std::string>> got;
    for (const FieldError& e : Shared().Failures("Request", c.req)) {
      got.emplace_back(e.ns, e.Message());
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(ValidatorTest, StructReturnsAValidationErrorList) {
  Request r = Valid();
  r.name = "";
  r.orgId = "";
  ASSERT_TRUE(Shared().Struct("Request", Valid()).has_value());
  auto st = Shared().Struct("Request", r);
  ASSERT_FALSE(st.has_value());
  const auto* list = st.error().As<ValidationErrors>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items().size(), 2u);
  // field is the JSON name with its ",omitempty" option cut off, while struct_field is the own
  // name.
  EXPECT_EQ(list->items()[1].field, "orgId");
  EXPECT_EQ(list->items()[1].struct_field, "OrgID");
  EXPECT_EQ(st.error().Text(),
            "Key: 'Request.name' Error:Field validation for 'name' failed on the 'required' tag\n"
            "Key: 'Request.orgId' Error:Field validation for 'orgId' failed on the 'required' tag");
}

TEST(ValidatorTest, RequiredStructCheckingCanBeOff) {
  Request r = Valid();
  r.owner = {};
  // The table test reports this same empty owner as required; with the option off the whole
  // request passes.
  EXPECT_TRUE(Validator(Options{.required_struct = false}).Struct("Request", r).has_value());
}

}  // namespace
}  // namespace kolvarine::validator
