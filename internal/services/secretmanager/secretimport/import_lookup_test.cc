/*
 * Checks ImportLookup in memory, without a database. Small helpers build ids, rows and a folder
 * map from plain numbers, so that a case reads as a graph of numbered folders and imports.
 * ResolveChainTest runs a table of such graphs and compares the steps by import id.
 * ImportLookupTest loads one unsorted set of rows and checks the numbering, the columns and the
 * searches, then does the same searches on an empty lookup.
 */
#include "internal/services/secretmanager/secretimport/import_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kolvarine::secretimport {
namespace {

// Puts the kind in the first byte and n in the last two, high byte first, so ids of one kind sort
// by n. For n = 300 the last bytes are 1 and 44.
uuid::UUID Id(int kind, int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[0] = static_cast<uint8_t>(kind);
  bytes[14] = static_cast<uint8_t>(n >> 8);
  bytes[15] = static_cast<uint8_t>(n);
  return uuid::UUID(bytes);
}
uuid::UUID Folder(int n) { return Id(0xf0, n); }
uuid::UUID Import(int n) { return Id(0xc0, n); }
const uuid::UUID kDev = Id(0xe0, 1), kProd = Id(0xe0, 2), kElsewhere = Id(0xe0, 3);

// Takes the holder's number before the target, while importRow keeps FolderID after Position. The
// flags default to false; pass nullopt to stand for NULL.
importRow Imp(int id, int holder, uuid::UUID env, std::string path, int position,
              std::optional<bool> replication = false, std::optional<bool> reserved = false) {
  return importRow{Import(id),     std::move(path), env,     position,
                   Folder(holder), replication,     reserved};
}

// Folders by (environment, path): "/f<n>" in dev is folder n, in prod folder 100+n.
struct Resolver {
  std::map<std::pair<uuid::UUID, std::string>, uuid::UUID> folders;
  // kElsewhere gets no folders, so a target there resolves to nothing.
  Resolver() {
    for (int n = 0; n < 40; ++n) {
      folders[{kDev, "/f" + std::to_string(n)}] = Folder(n);
      folders[{kProd, "/f" + std::to_string(n)}] = Folder(100 + n);
    }
  }
  // The returned function refers to this Resolver, which must outlive it.
  FolderResolver Fn() const {
    return [this](const uuid::UUID& env, std::string_view path) -> std::optional<uuid::UUID> {
      auto it = folders.find({env, std::string(path)});
      if (it == folders.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Holds the import's id number instead of its index, so expected steps do not depend on how the
// lookup numbers its rows.
struct Step {
  uuid::UUID folder;
  int import_id;
  int depth;
  uuid::UUID env;
  std::string path;
  bool operator==(const Step&) const = default;
};

std::vector<Step> Chain(const ImportLookup& lookup, int start, const Resolver& resolver) {
  std::vector<Step> out;
  for (const ResolvedImport& r : lookup.ResolveChain(Folder(start), resolver.Fn())) {
    // Reverses Id. The shift binds tighter than the or, so bytes 1 and 44 give 256 + 44 = 300.
    int import_id = lookup.ID(r.ImportIdx).Bytes()[15] | lookup.ID(r.ImportIdx).Bytes()[14] << 8;
    out.push_back({r.FolderID, import_id, r.Depth, r.EnvID, r.Path});
  }
  return out;
}

std::string Reserve(int import_id) {
  return "/__reserve_replication_" + Import(import_id).String();
}

TEST(ResolveChainTest, Cases) {
  Resolver resolver;
  // The folder of a reserved path exists, as the platform creates it.
  resolver.folders[{kDev, Reserve(50)}] = Folder(30);
  // No case has an import 99, so this path is well formed but names nothing. The next one has 36
  // characters after the prefix but is no id.
  resolver.folders[{kDev, Reserve(99)}] = Folder(31);
  resolver.folders[{kDev, "/__reserve_replication_not-a-uuid-but-36-characters-long"}] = Folder(32);

  std::vector<importRow> line;
  // Folder i holds import i + 1, which leads to folder i + 1: a line from folder 0 to folder 12.
  for (int i = 0; i < 12; ++i) line.push_back(Imp(i + 1, i, kDev, "/f" + std::to_string(i + 1), 1));

  struct Case {
    std::string name;
    std::vector<importRow> rows;
    int start;
    std::vector<Step> want;
  };
  // In the cycle, folder 1 appears in its own chain because only targets are marked as visited,
  // not the starting folder. In the replication case, folder 3 is absent because folder 2 could be
  // reached only through the replication import. In the reserved case, the step combines folder
  // 30, found at the reserved path, with the prod target of import 50; import 51 would add folder
  // 8 if reserved imports were followed.
  const std::vector<Case> cases = {
      {"a cycle holds each target once and ends",
       {Imp(1, 1, kDev, "/f2", 1), Imp(2, 2, kDev, "/f1", 1)},
       1,
       {{Folder(2), 1, 0, kDev, "/f2"}, {Folder(1), 2, 1, kDev, "/f1"}}},
      {"twelve in a line give ten steps", line, 0,
       [] {
         std::vector<Step> want;
         // Depths 0 to 9 reach folders 1 to 10; imports 11 and 12 lie beyond the limit.
         for (int d = 0; d < 10; ++d)
           want.push_back({Folder(d + 1), d + 1, d, kDev, "/f" + std::to_string(d + 1)});
         return want;
       }()},
      {"depth first, in position order",
       {Imp(2, 1, kDev, "/f3", 2), Imp(1, 1, kDev, "/f2", 1), Imp(3, 2, kProd, "/f4", 1)},
       1,
       {{Folder(2), 1, 0, kDev, "/f2"},
        {Folder(104), 3, 1, kProd, "/f4"},
        {Folder(3), 2, 0, kDev, "/f3"}}},
      {"a replication import adds nothing and is not followed",
       {Imp(1, 1, kDev, "/f2", 1, true), Imp(2, 2, kDev, "/f3", 1), Imp(3, 1, kDev, "/f4", 2)},
       1,
       {{Folder(4), 3, 0, kDev, "/f4"}}},
      {"a reserved import reports the import it names and is not followed",
       {Imp(1, 1, kDev, Reserve(50), 1, false, true), Imp(50, 9, kProd, "/f7", 1),
        Imp(51, 30, kDev, "/f8", 1)},
       1,
       {{Folder(30), 1, 0, kProd, "/f7"}}},
      {"a reserved import naming no import reports its own target",
       {Imp(1, 1, kDev, Reserve(99), 1, false, true),
        Imp(2, 1, kDev, "/__reserve_replication_not-a-uuid-but-36-characters-long", 2, false,
            true)},
       1,
       {{Folder(31), 1, 0, kDev, Reserve(99)},
        {Folder(32), 2, 0, kDev, "/__reserve_replication_not-a-uuid-but-36-characters-long"}}},
      {"a reserved flag that is NULL is not reserved",
       {Imp(1, 1, kDev, "/f2", 1, std::nullopt, std::nullopt), Imp(2, 2, kDev, "/f3", 1)},
       1,
       {{Folder(2), 1, 0, kDev, "/f2"}, {Folder(3), 2, 1, kDev, "/f3"}}},
      {"a missing target adds no step, and a later import of it is skipped",
       {Imp(1, 1, kDev, "/nowhere", 1), Imp(2, 1, kElsewhere, "/f2", 2), Imp(3, 1, kDev, "/f2", 3),
        Imp(4, 2, kDev, "/nowhere", 1), Imp(5, 2, kDev, "/f5", 2)},
       1,
       {{Folder(2), 3, 0, kDev, "/f2"}, {Folder(5), 5, 1, kDev, "/f5"}}},
      {"two imports of one target: only the first by position",
       {Imp(2, 1, kDev, "/f2", 7), Imp(1, 1, kDev, "/f2", 3)},
       1,
       {{Folder(2), 1, 0, kDev, "/f2"}}},
      {"a folder without imports has an empty chain", {Imp(1, 1, kDev, "/f2", 1)}, 5, {}},
      {"a folder importing itself lists itself once",
       {Imp(1, 1, kDev, "/f1", 1)},
       1,
       {{Folder(1), 1, 0, kDev, "/f1"}}},
  };
  for (const Case& c : cases) {
    // The constructor takes its rows by value, so the table's own rows stay unchanged.
    const ImportLookup lookup(c.rows);
    EXPECT_EQ(Chain(lookup, c.start, resolver), c.want) << c.name;
  }
}

TEST(ImportLookupTest, ColumnsRangesAndSearches) {
  // The path has 70001 characters; a length cut to 16 bits would read 4465.
  const std::string long_path = "/" + std::string(70000, 'p');  // beyond 16-bit lengths
  const ImportLookup lookup({
      Imp(3, 2, kDev, "/f1", 2, true, false),
      Imp(1, 1, kProd, "/shared", 5),
      Imp(2, 2, kDev, "/f1", 1, false, true),
      Imp(4, 1, kDev, long_path, 1),
      Imp(5, 3, kProd, "/shared", 1, std::nullopt, std::nullopt),
  });
  ASSERT_EQ(lookup.Len(), 5);
  // Sorted by holding folder, then position.
  std::vector<uuid::UUID> ids;
  for (int32_t i = 0; i < lookup.Len(); ++i) ids.push_back(lookup.ID(i));
  // Folder 1 holds imports 4 and 1 at positions 1 and 5, so import 4 comes first despite its
  // higher id.
  EXPECT_EQ(ids, (std::vector<uuid::UUID>{Import(4), Import(1), Import(2), Import(3), Import(5)}));
  EXPECT_EQ(lookup.TargetPath(0), long_path);
  EXPECT_EQ(lookup.TargetPath(0).size(), long_path.size());
  EXPECT_EQ(lookup.TargetEnvID(1), kProd);
  EXPECT_EQ(lookup.Position(1), 5);
  EXPECT_EQ(lookup.FolderID(2), Folder(2));
  EXPECT_TRUE(lookup.IsReserved(2));
  EXPECT_FALSE(lookup.IsReplication(2));
  EXPECT_TRUE(lookup.IsReplication(3));
  // Index 4 is import 5, whose two flags are NULL and read as unset.
  EXPECT_FALSE(lookup.IsReserved(4));
  EXPECT_FALSE(lookup.IsReplication(4));
  // Equal paths share one copy.
  EXPECT_EQ(lookup.TargetPath(1).data(), lookup.TargetPath(4).data());

  EXPECT_EQ(lookup.ImportsOfFolder(Folder(1)), (std::pair<int32_t, int32_t>{0, 2}));
  // Indexes 2 and 3 belong to folder 2; the end, 4, is not included.
  EXPECT_EQ(lookup.ImportsOfFolder(Folder(2)), (std::pair<int32_t, int32_t>{2, 4}));
  EXPECT_EQ(lookup.ImportsOfFolder(Folder(9)), (std::pair<int32_t, int32_t>{0, 0}));

  EXPECT_EQ(lookup.IndexByID(Import(3)), 3);
  EXPECT_EQ(lookup.IndexByID(Import(4)), 0);
  // Id 6 sorts after the loaded ones, so the search runs to the end of idOrder_.
  EXPECT_EQ(lookup.IndexByID(Import(6)), std::nullopt);

  auto shared = lookup.ImportersOf(kProd, "/shared");
  // The two imports belong to different folders and are not neighbours by index, yet form one run
  // in target order.
  EXPECT_EQ(std::vector<int32_t>(shared.begin(), shared.end()), (std::vector<int32_t>{1, 4}));
  auto f1 = lookup.ImportersOf(kDev, "/f1");
  EXPECT_EQ(std::vector<int32_t>(f1.begin(), f1.end()), (std::vector<int32_t>{2, 3}));
  // Both environments and both paths occur in the rows, but not in these pairs: a match needs the
  // two together.
  EXPECT_TRUE(lookup.ImportersOf(kDev, "/shared").empty());
  EXPECT_TRUE(lookup.ImportersOf(kProd, "/f1").empty());

  // A reserved path that names no import reports the import's own target.
  EXPECT_EQ(lookup.ResolveReserved(2), (std::pair<uuid::UUID, std::string_view>{kDev, "/f1"}));

  const ImportLookup empty;
  EXPECT_EQ(empty.Len(), 0);
  EXPECT_EQ(empty.IndexByID(Import(1)), std::nullopt);
  EXPECT_TRUE(empty.ImportersOf(kDev, "/").empty());
  // The temporary Resolver lives until the chain has been computed, as its function requires.
  EXPECT_TRUE(empty.ResolveChain(Folder(1), Resolver().Fn()).empty());
}

}  // namespace
}  // namespace kolvarine::secretimport
