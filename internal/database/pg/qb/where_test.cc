/*
 * Checks that an empty list gives empty text, that a false flag keeps a condition out, and that
 * UseOr on a filled list changes the separators already implied.
 */
#include "internal/database/pg/qb/where.h"

#include <gtest/gtest.h>

namespace kolvarine::qb {
namespace {

TEST(WhereTest, JoinsWithAndOrOr) {
  EXPECT_EQ(NewWhere().String(), "");
  EXPECT_EQ(NewWhere({"a = @a"}).String(), "a = @a");

  Where w = NewWhere({"a = @a"});
  w.Add("b = @b").AddIf(false, "c = @c").AddIf(true, "\"folderId\" = @folder");
  EXPECT_EQ(w.String(), "a = @a AND b = @b AND \"folderId\" = @folder");
  w.UseOr();
  EXPECT_EQ(w.String(), "a = @a OR b = @b OR \"folderId\" = @folder");
  EXPECT_EQ(w.conditions().size(), 3u);
}

}  // namespace
}  // namespace kolvarine::qb
