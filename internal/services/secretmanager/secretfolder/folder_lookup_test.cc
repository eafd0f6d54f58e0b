/*
 * Checks FolderLookup against small hand-built trees, with no database involved. Id turns plain
 * numbers into UUIDs and Row turns them into folder rows, so that expectations can name folders by
 * number. Most tests ask questions of the one lookup that Tree builds, which mixes sound folders
 * with a missing parent and a circle; the last three build their own for replaced roots, no rows
 * at all, and extreme shapes.
 */
#include "internal/services/secretmanager/secretfolder/folder_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvarine::secretfolder {
namespace {

// Puts the low 16 bits in the last two bytes, high byte first: 1000 gives 3 and 232. Numbers from
// 0 to 65535 therefore stay distinct.
uuid::UUID Id(int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[14] = static_cast<uint8_t>(n >> 8);
  bytes[15] = static_cast<uint8_t>(n);
  return uuid::UUID(bytes);
}

// kRootless has folders in Tree but no root among them; kUnknown appears in no row.
const uuid::UUID kDev = Id(1000), kProd = Id(1001), kRootless = Id(1002), kUnknown = Id(1003);

folderRow Row(int id, std::string name, std::optional<int> parent, uuid::UUID env,
              std::string slug) {
  return folderRow{Id(id), std::move(name),
                   parent ? std::optional<uuid::UUID>(Id(*parent)) : std::nullopt, env,
                   std::move(slug)};
}

// dev:  / (1) ─ app (2) ─ api (3) ─ v1 (4)
//                      └ API (5)
//           ├ b (6), B (7), a (8)
// prod: / (20) ─ app (21)
// rootless: a folder whose parent is in no row (30), and its child (31)
// A circle of two folders (40, 41) in dev.
// Rows come in an order of their own, children before parents.
FolderLookup Tree() {
  return FolderLookup({
      Row(4, "v1", 3, kDev, "dev"),
      Row(3, "api", 2, kDev, "dev"),
      Row(5, "API", 2, kDev, "dev"),
      Row(2, "app", 1, kDev, "dev"),
      Row(6, "b", 1, kDev, "dev"),
      Row(1, "root", std::nullopt, kDev, "dev"),
      Row(7, "B", 1, kDev, "dev"),
      Row(8, "a", 1, kDev, "dev"),
      Row(21, "app", 20, kProd, "prod"),
      Row(20, "root", std::nullopt, kProd, "prod"),
      Row(30, "lost", 99, kRootless, "rootless"),
      Row(31, "child", 30, kRootless, "rootless"),
      Row(40, "x", 41, kDev, "dev"),
      Row(41, "y", 40, kDev, "dev"),
  });
}

TEST(FolderLookupTest, GetByPath) {
  const FolderLookup lookup = Tree();
  struct Case {
    uuid::UUID env;
    std::string path;
    std::optional<int> want;  // folder number
    std::string want_path;
  };
  // The root row is named "root", yet "/root" finds nothing, since a root's name is not part of a
  // path. "/x" fails because x hangs in the circle, not under the root, and "a/b" because b is a
  // sibling of a, not its child.
  const Case cases[] = {
      {kDev, "/", 1, "/"},
      {kDev, "", 1, "/"},
      {kDev, "///", 1, "/"},
      {kDev, "/app", 2, "/app"},
      {kDev, "app", 2, "/app"},
      {kDev, "//app/api/", 3, "/app/api"},
      {kDev, "a/b", std::nullopt, ""},
      {kDev, "app/api/", 3, "/app/api"},
      {kDev, "/app/api/v1", 4, "/app/api/v1"},
      {kDev, "/app/API", 5, "/app/API"},
      {kDev, "app//api", std::nullopt, ""},
      {kDev, "/App", std::nullopt, ""},
      {kDev, "/app/Api", std::nullopt, ""},
      {kDev, "/app/api/v1/v2", std::nullopt, ""},
      {kDev, "/root", std::nullopt, ""},
      {kDev, "/x", std::nullopt, ""},
      {kProd, "/app", 21, "/app"},
      {kProd, "/app/api", std::nullopt, ""},
      {kRootless, "/", std::nullopt, ""},
      {kRootless, "/lost", std::nullopt, ""},
      {kUnknown, "/", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto got = lookup.GetByPath(c.env, c.path);
    if (!c.want) {
      // The message reads `got` only when the check fails, which is just when it holds a folder.
      EXPECT_FALSE(got.has_value()) << c.path << " found " << got->GetPath();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.path;
    EXPECT_EQ(got->ID, Id(*c.want)) << c.path;
    EXPECT_EQ(got->GetPath(), c.want_path) << c.path;
  }
  EXPECT_EQ(lookup.GetByPath(kDev, "/app/api")->Name, "api");
}

TEST(FolderLookupTest, SubTreeListsParentsFirstAndSiblingsInByteOrder) {
  const FolderLookup lookup = Tree();
  auto all = lookup.GetSubTree(kDev, "/");
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> paths;
  for (const FolderNode& node : *all) paths.push_back(node.GetPath());
  // Capitals sort first, so "/B" precedes "/a", and "a" precedes "app" as its prefix. Folders 40
  // and 41 belong to dev but are missing, because no walk from the root reaches them.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/B", "/a", "/app", "/app/API", "/app/api",
                                             "/app/api/v1", "/b"}));
  EXPECT_EQ(all->front().ID, Id(1));

  // Starting lower down still gives full paths from the root, not paths relative to "app".
  auto app = lookup.GetSubTree(kDev, "app/");
  ASSERT_TRUE(app.has_value());
  paths.clear();
  for (const FolderNode& node : *app) paths.push_back(node.GetPath());
  EXPECT_EQ(paths, (std::vector<std::string>{"/app", "/app/API", "/app/api", "/app/api/v1"}));

  auto leaf = lookup.GetSubTree(kDev, "/app/api/v1");
  ASSERT_TRUE(leaf.has_value());
  ASSERT_EQ(leaf->size(), 1u);
  EXPECT_EQ(leaf->front().GetPath(), "/app/api/v1");

  // An unknown start gives no list at all, which differs from a list holding just the start
  // folder, as for a leaf.
  EXPECT_FALSE(lookup.GetSubTree(kDev, "/nope").has_value());
  EXPECT_FALSE(lookup.GetSubTree(kUnknown, "/").has_value());
}

TEST(FolderLookupTest, ByIDAnswersOnlyFoldersUnderARoot) {
  const FolderLookup lookup = Tree();
  struct Case {
    int id;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {1, "/"},           {4, "/app/api/v1"}, {21, "/app"},
      {20, "/"},          {30, std::nullopt},  // its parent is not among the rows
      {31, std::nullopt},                      // below such a folder
      {40, std::nullopt},                      // parents in a circle
      {41, std::nullopt}, {99, std::nullopt},  // no such folder
  };
  for (const Case& c : cases) {
    // Both questions by id must agree: where there is no path, there is no node either.
    EXPECT_EQ(lookup.GetPathByID(Id(c.id)), c.path) << c.id;
    auto node = lookup.GetByID(Id(c.id));
    ASSERT_EQ(node.has_value(), c.path.has_value()) << c.id;
    if (node) {
      EXPECT_EQ(node->ID, Id(c.id));
      EXPECT_EQ(node->GetPath(), *c.path);
    }
  }
  EXPECT_EQ(lookup.GetByID(Id(4))->Name, "v1");
}

TEST(FolderLookupTest, EnvironmentsAreKnownByTheirRoot) {
  const FolderLookup lookup = Tree();
  EXPECT_EQ(lookup.GetEnvSlug(kDev), "dev");
  EXPECT_EQ(lookup.GetEnvSlug(kProd), "prod");
  // Rows 30 and 31 do carry the slug "rootless", but slugs are taken from root rows only, so the
  // environment stays unknown.
  EXPECT_EQ(lookup.GetEnvSlug(kRootless), std::nullopt);
  EXPECT_TRUE(lookup.HasEnv(kDev));
  EXPECT_FALSE(lookup.HasEnv(kRootless));
  EXPECT_FALSE(lookup.HasEnv(kUnknown));
  EXPECT_EQ(lookup.GetEnvIDBySlug("prod"), kProd);
  EXPECT_EQ(lookup.GetEnvIDBySlug("Prod"), std::nullopt);
  EXPECT_EQ(lookup.GetEnvIDBySlug("rootless"), std::nullopt);
}

TEST(FolderLookupTest, ALaterRootOfAnEnvironmentReplacesTheEarlier) {
  const FolderLookup lookup({
      Row(1, "root", std::nullopt, kDev, "dev"),
      Row(2, "old", 1, kDev, "dev"),
      Row(3, "root", std::nullopt, kDev, "dev-again"),
      Row(4, "new", 3, kDev, "dev-again"),
  });
  // Folder 2 hangs under the replaced root 1, so "/old" can no longer be reached by path. The slug
  // moves to that of the later root as well.
  EXPECT_EQ(lookup.GetByPath(kDev, "/")->ID, Id(3));
  EXPECT_TRUE(lookup.GetByPath(kDev, "/new").has_value());
  EXPECT_FALSE(lookup.GetByPath(kDev, "/old").has_value());
  EXPECT_EQ(lookup.GetEnvSlug(kDev), "dev-again");
}

TEST(FolderLookupTest, EmptyLookupFindsNothing) {
  const FolderLookup lookup;
  // A default-built lookup has not even the closing entry in its child offsets, so the answer must
  // come from the empty root map before any child range is read.
  EXPECT_FALSE(lookup.GetByPath(kDev, "/").has_value());
  EXPECT_FALSE(lookup.GetSubTree(kDev, "/").has_value());
  EXPECT_FALSE(lookup.GetByID(Id(1)).has_value());
  EXPECT_FALSE(lookup.GetEnvIDBySlug("dev").has_value());
  EXPECT_FALSE(lookup.HasEnv(kDev));
  EXPECT_EQ(lookup.size(), 0u);
}

// A folder that is its own parent, and a long straight line: walks end.
TEST(FolderLookupTest, DeepAndSelfParentedFoldersEnd) {
  std::vector<folderRow> rows = {Row(1, "root", std::nullopt, kDev, "dev"),
                                 Row(2, "self", 2, kDev, "dev")};
  std::string path;
  for (int i = 0; i < 2000; ++i) {
    // Each folder hangs under the one before: i = 0 gives folder 10 under 1, i = 1 gives 11 under
    // 10, and the last is 2009. Folder 1000 has the same bytes as kDev without a clash, since
    // folders and environments are kept in separate maps.
    rows.push_back(Row(10 + i, "d", i == 0 ? 1 : 9 + i, kDev, "dev"));
    path += "/d";
  }
  const FolderLookup lookup(std::move(rows));
  EXPECT_FALSE(lookup.GetByID(Id(2)).has_value());
  EXPECT_EQ(lookup.GetPathByID(Id(10 + 1999)), path);
  EXPECT_EQ(lookup.GetByPath(kDev, path)->ID, Id(10 + 1999));
  // The root and the 2000 in the line; folder 2, its own parent, is the one row of 2002 left out.
  EXPECT_EQ(lookup.GetSubTree(kDev, "/")->size(), 2001u);
}

}  // namespace
}  // namespace kolvarine::secretfolder
