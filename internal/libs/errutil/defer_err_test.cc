/*
 * Checks that DeferErr logs a failed close once and stays silent otherwise. The fixture swaps the
 * process default logger for one that writes to memory, so each test can read the lines.
 */
#include "internal/libs/errutil/defer_err.h"

#include <memory>

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::errutil {
namespace {

class DeferErrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default logger is process-wide state, so TearDown must put it back for later tests.
    saved_ = logutil::Default();
    logutil::SetDefault(
        logutil::Logger(std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo)));
  }
  void TearDown() override { logutil::SetDefault(saved_); }

  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger saved_{nullptr};
};

TEST_F(DeferErrTest, LogsAFailureUnderItsLabel) {
  int calls = 0;
  DeferErr(
      context::Context::Background(),
      [&]() -> Status {
        ++calls;
        return Fail(Wrap(Err("connection reset"), "quit"));
      },
      "closing redis");
  EXPECT_EQ(calls, 1);
  auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The wrapped error appears with its context in front, and the closing brace shows that it is
  // the last field.
  EXPECT_NE(
      lines[0].find(R"("level":"ERROR","msg":"closing redis","error":"quit: connection reset"})"),
      std::string::npos)
      << lines[0];
}

TEST_F(DeferErrTest, SuccessLogsNothing) {
  int calls = 0;
  DeferErr(
      context::Context::Background(),
      [&]() -> Status {
        ++calls;
        return {};
      },
      "closing queue");
  // A null function is skipped, so the count stays 1.
  DeferErr(context::Context::Background(), nullptr, "closing nothing");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(out_->Lines().empty());
}

}  // namespace
}  // namespace kolvarine::errutil
