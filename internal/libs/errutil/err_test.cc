/*
 * Checks error chains and the propagation macros: the text built by nested wraps, lookup by kind
 * and by identity, and early return from functions with a Result or Status. Small helpers that
 * fail on demand drive the macro tests.
 */
#include "internal/libs/errutil/err.h"

#include <memory>

#include <gtest/gtest.h>

namespace kolvarine::errutil {
namespace {

class CodedError final : public ErrorBase {
 public:
  explicit CodedError(int code) : code_(code) {}
  std::string Text() const override { return "code " + std::to_string(code_); }
  int code() const { return code_; }

 private:
  int code_;
};

TEST(ErrTest, WrapPrefixesContextAndKeepsCause) {
  Err root(std::make_shared<CodedError>(7));
  // The inner wrap gives "load key: code 7" and the outer one puts its formatted context before
  // that.
  Err wrapped = Wrapf(Wrap(root, "load key"), "kms start {}", 1);
  EXPECT_EQ(wrapped.Text(), "kms start 1: load key: code 7");
  ASSERT_NE(wrapped.As<CodedError>(), nullptr);
  EXPECT_EQ(wrapped.As<CodedError>()->code(), 7);
  EXPECT_TRUE(wrapped.Is(root));
  // Same text as the root but a separate error object, so Is says no.
  EXPECT_FALSE(wrapped.Is(Err("code 7")));
}

TEST(ErrTest, AsFindsNothingInPlainChain) {
  Err e = Wrap(Errorf("x={}", 3), "ctx");
  EXPECT_EQ(e.Text(), "ctx: x=3");
  EXPECT_EQ(e.As<CodedError>(), nullptr);
}

Status FailsWhen(bool fail) {
  if (fail) return Fail(Err("boom"));
  return {};
}

Result<int> Chain(bool fail) {
  KV_RETURN_IF_ERROR(FailsWhen(fail));
  return 1;
}

TEST(ErrTest, ReturnIfErrorPassesErrorUp) {
  EXPECT_EQ(Chain(false).value(), 1);
  ASSERT_FALSE(Chain(true).has_value());
  EXPECT_EQ(Chain(true).error().Text(), "boom");
}

Result<std::unique_ptr<int>> Number(bool fail) {
  if (fail) return Fail(Err("no number"));
  return std::make_unique<int>(7);
}

// Declares, assigns a member, and wraps, in one function; a move-only value comes
// through.
Result<int> Sum(bool fail_first, bool fail_second) {
  KV_ASSIGN_OR_RETURN(auto first, Number(fail_first));
  struct {
    std::unique_ptr<int> value;
  } second;
  // The third argument selects the wrapping form. The macro's temporary has the line number in its
  // name, so both uses fit in one scope.
  KV_ASSIGN_OR_RETURN(second.value, Number(fail_second), "second");
  return *first + *second.value;
}

TEST(ErrTest, AssignOrReturnAssignsOrPassesTheErrorUp) {
  EXPECT_EQ(Sum(false, false).value(), 14);
  ASSERT_FALSE(Sum(true, false).has_value());
  // The first failure returns before the second Number call runs.
  EXPECT_EQ(Sum(true, false).error().Text(), "no number");
  ASSERT_FALSE(Sum(false, true).has_value());
  EXPECT_EQ(Sum(false, true).error().Text(), "second: no number");
}

}  // namespace
}  // namespace kolvarine::errutil
