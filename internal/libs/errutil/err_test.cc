#include "internal/libs/errutil/err.h"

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
  Err wrapped = Wrapf(Wrap(root, "load key"), "kms start {}", 1);
  EXPECT_EQ(wrapped.Text(), "kms start 1: load key: code 7");
  ASSERT_NE(wrapped.As<CodedError>(), nullptr);
  EXPECT_EQ(wrapped.As<CodedError>()->code(), 7);
  EXPECT_TRUE(wrapped.Is(root));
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

}  // namespace
}  // namespace kolvarine::errutil
