/*
 * Checks the generic helpers on their edge cases: repeated keys, empty text, the root path and
 * absent values.
 */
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
  // Only the id makes an item unique here, so Item{1, "c"} is refused although its label is new.
  auto id = [](const Item& i) { return i.id; };
  EXPECT_TRUE(AppendUnique(list, Item{1, "a"}, id));
  EXPECT_TRUE(AppendUnique(list, Item{2, "b"}, id));
  EXPECT_FALSE(AppendUnique(list, Item{1, "c"}, id));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "a");  // the first of a key stays
  EXPECT_EQ(list[1].label, "b");
}

TEST(RemoveTrailingSlashTest, DropsOneSlashExceptFromTheRoot) {
  // One slash goes at most, so "/a//" keeps one and "//" becomes the root; the root itself stays
  // whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"/", "/"}, {"/a/", "/a"}, {"/a", "/a"}, {"/a//", "/a/"}, {"//", "/"}, {"a/", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RemoveTrailingSlash(in), want) << in;
}

TEST(TrimSpaceTest, DropsASCIIWhiteSpaceAround) {
  // White space inside the text stays, and text made of nothing else becomes empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {" \t\r\n", ""}, {" a b\t", "a b"}, {"a", "a"}, {"\va\f", "a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(EqualFoldTest, IgnoresTheCaseOfASCIILetters) {
  EXPECT_TRUE(EqualFold("Bearer", "bEARER"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Bearer", "Bearer "));
  EXPECT_FALSE(EqualFold("[", "{"));  // 0x5B and 0x7B differ by the case bit but are not letters
}

TEST(ValueOrTest, PointedValueOrTheDefault) {
  int five = 5;
  EXPECT_EQ(ValueOr(&five, 7), 5);
  // T is spelled out because it cannot be deduced from nullptr.
  EXPECT_EQ(ValueOr<int>(nullptr, 7), 7);
  EXPECT_EQ(ValueOr(std::optional<std::string>("x"), std::string("d")), "x");
  EXPECT_EQ(ValueOr(std::optional<std::string>(), std::string("d")), "d");
}

}  // namespace
}  // namespace kolvarine::fn
