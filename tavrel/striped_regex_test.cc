#include "tavrel/striped_regex.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel {
namespace {

constexpr std::int64_t kMaxMem = 1 << 20;

TEST(StripedRegexTest, SearchesAnywhereInTheText) {
  auto re = StripedRegex::Compile("^/app/(web|db)(/|$)", kMaxMem);
  ASSERT_NE(re, nullptr);
  EXPECT_TRUE(re->Search("/app/web"));
  EXPECT_TRUE(re->Search("/app/db/config/production/with/a/long/tail"));
  EXPECT_FALSE(re->Search("/app/webx"));
  EXPECT_FALSE(re->Search("x/app/web"));
  auto inner = StripedRegex::Compile("b+c", kMaxMem);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->Search("aaabbbcdd"));
  EXPECT_FALSE(inner->Search(""));
}

TEST(StripedRegexTest, RefusesWhatRe2Refuses) {
  EXPECT_EQ(StripedRegex::Compile("(unclosed", kMaxMem), nullptr);
  // A pattern whose program outgrows the memory bound.
  EXPECT_EQ(StripedRegex::Compile("((a{100}){100}){100}", kMaxMem), nullptr);
}

// More threads than stripes, each with its first search in a fresh copy or a
// shared one: every answer stays right.
TEST(StripedRegexTest, ThreadsAgreeAcrossStripes) {
  auto re = StripedRegex::Compile("^/app/(web|db)(/|$)", kMaxMem);
  ASSERT_NE(re, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2 * StripedRegex::kStripes + 1; ++t) {
    threads.emplace_back([&re, &wrong] {
      for (int i = 0; i < 200; ++i) {
        if (!re->Search("/app/web/config/production")) ++wrong;
        if (re->Search("/app/website/config/production")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrel
