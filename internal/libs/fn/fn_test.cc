#include "internal/libs/fn/fn.h"

#include <gtest/gtest.h>

namespace kolvarine::fn {
namespace {

struct Item {
  int id;
  std::string label;
};

TEST(AppendUniqueTest, SkipsItemsWithAKeyAlreadyPresent) {
  std::vector<Item> list;
  auto id = [](const Item& i) { return i.id; };
  EXPECT_TRUE(AppendUnique(list, Item{1, "a"}, id));
  EXPECT_TRUE(AppendUnique(list, Item{2, "b"}, id));
  EXPECT_FALSE(AppendUnique(list, Item{1, "c"}, id));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "a");  // the first of a key stays
  EXPECT_EQ(list[1].label, "b");
}

TEST(RemoveTrailingSlashTest, DropsOneSlashExceptFromTheRoot) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"/", "/"}, {"/a/", "/a"}, {"/a", "/a"}, {"/a//", "/a/"}, {"//", "/"}, {"a/", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RemoveTrailingSlash(in), want) << in;
}

TEST(ValueOrTest, PointedValueOrTheDefault) {
  int five = 5;
  EXPECT_EQ(ValueOr(&five, 7), 5);
  EXPECT_EQ(ValueOr<int>(nullptr, 7), 7);
  EXPECT_EQ(ValueOr(std::optional<std::string>("x"), std::string("d")), "x");
  EXPECT_EQ(ValueOr(std::optional<std::string>(), std::string("d")), "d");
}

}  // namespace
}  // namespace kolvarine::fn
