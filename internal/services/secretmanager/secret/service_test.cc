/*
 * Runs the secret service's two look-ups, FindByFolderIds and FindByKey, on a database filled by
 * the fixture and compares the answers with the secrets stored there. The service returns values
 * still encrypted, so the helpers decrypt them with pair_ before they are compared. Find wraps the
 * folder query and turns a failed call into a test failure plus an empty list, while FindByKey is
 * called directly. SetUp has to finish first, since it fills both service_ and pair_.
 */
#include "internal/services/secretmanager/secret/service.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secret {
namespace {

using namespace smtest;

class SecretStoreTest : public SecretsTest {
 protected:
  void SetUp() override {
    SecretsTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so its failure has to be
    // looked for here; without this return the set-up would go on with a fixture that is not
    // ready.
    if (db_ == nullptr || HasFatalFailure()) return;
    // The service borrows db_ as a bare pointer, so db_ must outlive its use. Folders, Imports and
    // KMS are null, which limits these tests to calls that need only the database.
    service_ =
        NewService(ctx_, logger_,
                   Deps{.DB = db_.get(), .Folders = nullptr, .Imports = nullptr, .KMS = nullptr});
    auto pair = kms_->CreateCipherPairWithProjectDataKey(ctx_, "proj-one");
    ASSERT_TRUE(pair.has_value()) << pair.error().Text();
    pair_ = std::move(*pair);
  }

  std::vector<Secret> Find(const std::vector<uuid::UUID>& folders,
                           const std::optional<uuid::UUID>& user = std::nullopt,
                           const std::optional<FindByFolderIdsFilter>& filter = std::nullopt) {
    auto found = service_->FindByFolderIds(ctx_, folders, user, filter);
    // googletest allows ASSERT only in functions that return void, so this records the failure and
    // carries on. A test that expects an empty list therefore still fails when the query itself
    // failed.
    EXPECT_TRUE(found.has_value()) << found.error().Text();
    return found ? std::move(*found) : std::vector<Secret>{};
  }
  // RawValue is the decrypted text even when the last argument is true; Value is then replaced by
  // a placeholder, as StoredFieldsDecrypt shows.
  std::string Value(const Secret& s) { return DecryptSecretFields(s, pair_, false).RawValue; }
  // "KEY=value" for each secret, in order.
  std::vector<std::string> KeyValues(const std::vector<Secret>& secrets) {
    std::vector<std::string> out;
    for (const Secret& s : secrets) out.push_back(s.Key + "=" + Value(s));
    return out;
  }
  static std::vector<std::string> TagSlugs(const Secret& s) {
    std::vector<std::string> out;
    for (const SecretTag& t : s.Tags) out.push_back(t.Slug);
    return out;
  }
  static std::vector<std::string> MetadataKeys(const Secret& s) {
    std::vector<std::string> out;
    for (const auto& m : s.SecretMetadata) out.push_back(m.Key);
    return out;
  }
  // Gives the first match, or null when the key is absent. The pointer points into `secrets`, so
  // it lasts no longer than that vector.
  static const Secret* ByKey(const std::vector<Secret>& secrets, std::string_view key) {
    for (const Secret& s : secrets) {
      if (s.Key == key) return &s;
    }
    return nullptr;
  }

  const context::Context ctx_ = context::Context::Background();
  std::unique_ptr<Service> service_;
  kms::CipherPair pair_;
};

// No user is given, so the personal API_KEY secrets stay out. Byte order puts capitals before
// small letters: "api_url" follows "REF" because 'a' is 0x61 and 'R' is 0x52. The reference in REF
// comes back as stored, not replaced by the value of DB_HOST.
TEST_F(SecretStoreTest, AFolderListsItsSharedSecretsByKeyInByteOrder) {
  const std::vector<Secret> secrets = Find({kDevRoot});
  EXPECT_EQ(KeyValues(secrets),
            (std::vector<std::string>{"API_KEY=shared-key", "DB_HOST=db.internal", "EMPTY=",
                                      "REF=${DB_HOST}:5432", "api_url=https://api.internal"}));

  // Two tags by three metadata entries by two recipients come back as one secret.
  const Secret& db = secrets[1];
  EXPECT_EQ(TagSlugs(db), (std::vector<std::string>{"backend", "frontend"}));
  EXPECT_EQ(db.Tags[0].Color, "#00aa00");
  EXPECT_EQ(db.Tags[1].Color, std::nullopt);
  EXPECT_EQ(MetadataKeys(db), (std::vector<std::string>{"owner", "tier", "pager"}));
  EXPECT_EQ(db.SecretMetadata[0].Value, "platform");
  // "owner" is a plain entry, with EncryptedValue empty; "pager" is an encrypted one, with Value
  // empty.
  EXPECT_TRUE(db.SecretMetadata[0].EncryptedValue.empty());
  EXPECT_EQ(db.SecretMetadata[2].Value, "");
  EXPECT_FALSE(db.SecretMetadata[2].EncryptedValue.empty());
  // The count is checked first because the set below would hide a recipient repeated by the join.
  // The set leaves their order open.
  ASSERT_EQ(db.SecretReminderRecipients.size(), 2u);
  std::set<std::string> recipients;
  for (const auto& r : db.SecretReminderRecipients)
    recipients.insert(r.User.Username + " " + r.User.Email);
  EXPECT_EQ(recipients, (std::set<std::string>{"alice alice@example.com", "bob bob@example.com"}));
  EXPECT_EQ(db.ReminderNote, "rotate soon");
  EXPECT_EQ(db.ReminderRepeatDays, 30);
  EXPECT_TRUE(db.IsRotatedSecret());
  EXPECT_EQ(db.GetRotationID(), Id("d3000000-0000-4000-8000-000000000001"));
  EXPECT_EQ(db.Type, "shared");
  EXPECT_EQ(db.Version, 1);
  EXPECT_EQ(db.FolderID, kDevRoot);
  EXPECT_FALSE(db.UserID.has_value());
  EXPECT_GT(db.CreatedAt.time_since_epoch().count(), 0);
  EXPECT_EQ(DecryptSecretFields(db, pair_, false).Comment, "primary database");

  const Secret& empty = secrets[2];
  EXPECT_EQ(empty.SkipMultilineEncoding, true);
  EXPECT_FALSE(empty.ReminderNote.has_value());
  EXPECT_FALSE(empty.IsRotatedSecret());
  EXPECT_FALSE(empty.EncryptedComment.has_value());
  EXPECT_TRUE(empty.Tags.empty());
}

TEST_F(SecretStoreTest, AUserSeesTheirPersonalSecretsBesideTheShared) {
  const std::vector<Secret> alice = Find({kDevRoot}, kAlice);
  std::vector<std::string> keys = KeyValues(alice);
  // Five shared secrets and alice's own API_KEY. The ASSERT also guards the iterator keys.begin()
  // + 2 below.
  ASSERT_EQ(keys.size(), 6u);
  // A personal and a shared secret of one key, in either order.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.begin() + 2),
            (std::set<std::string>{"API_KEY=shared-key", "API_KEY=alice-key"}));
  for (const Secret& s : alice) {
    if (s.Type == "personal") {
      EXPECT_EQ(s.UserID, kAlice);
    }
  }
  // Among equal keys, by the first row's metadata: none sorts first.
  EXPECT_EQ(KeyValues(Find({kDevRoot, kDevApp})),
            (std::vector<std::string>{"API_KEY=shared-key", "APP_ONLY=app-value", "DB_HOST=app-db",
                                      "DB_HOST=db.internal", "EMPTY=", "REF=${DB_HOST}:5432",
                                      "api_url=https://api.internal"}));
  EXPECT_TRUE(Find({kDevLoopA, kTwoDevRoot}).empty());
}

// Guards the folding of joined rows into secrets. If each row were compared only with the one
// before it, alternating rows would split two secrets into five, so rows must be gathered by
// secret, not by neighbour.
TEST_F(SecretStoreTest, SecretsOfOneKeyKeepTheirOwnEntriesWhenTheirRowsInterleave) {
  // Both DB_HOST secrets get metadata made at alternating times: ordered by key,
  // then by metadata, their rows come root, app, root, app, root.
  ASSERT_TRUE(test_db_->Exec(R"(
    UPDATE resource_metadata SET "createdAt" = CASE key
      WHEN 'owner' THEN timestamptz '2020-01-01 00:00:01+00'
      WHEN 'tier' THEN timestamptz '2020-01-01 00:00:03+00'
      ELSE timestamptz '2020-01-01 00:00:05+00' END
    WHERE key IN ('owner', 'tier', 'pager');
    INSERT INTO resource_metadata (key, value, "secretId", "createdAt")
    SELECT m.key, m.value, s.id, m.at
    FROM secrets_v2 s,
         (VALUES ('zone', 'a', timestamptz '2020-01-01 00:00:02+00'),
                 ('rack', 'b', timestamptz '2020-01-01 00:00:04+00')) AS m (key, value, at)
    WHERE s.key = 'DB_HOST' AND s."folderId" = 'f0000000-0000-4000-8000-000000000002';
  )"));
  // The times are owner 1, zone 2, tier 3, rack 4 and pager 5 seconds. The root's first row
  // (owner, 1) precedes the app's (zone, 2), so db.internal comes before app-db, the reverse of
  // the order when the app's secret has no metadata.
  const std::vector<Secret> secrets = Find({kDevRoot, kDevApp});
  ASSERT_EQ(KeyValues(secrets),
            (std::vector<std::string>{
                "API_KEY=shared-key", "APP_ONLY=app-value", "DB_HOST=db.internal", "DB_HOST=app-db",
                "EMPTY=", "REF=${DB_HOST}:5432", "api_url=https://api.internal"}));
  const Secret& root = secrets[2];
  EXPECT_EQ(MetadataKeys(root), (std::vector<std::string>{"owner", "tier", "pager"}));
  EXPECT_EQ(TagSlugs(root), (std::vector<std::string>{"backend", "frontend"}));
  EXPECT_EQ(root.SecretReminderRecipients.size(), 2u);
  EXPECT_EQ(root.RotationMapping.size(), 1u);
  const Secret& app = secrets[3];
  EXPECT_EQ(MetadataKeys(app), (std::vector<std::string>{"zone", "rack"}));
  EXPECT_TRUE(app.Tags.empty());
  EXPECT_TRUE(app.SecretReminderRecipients.empty());
  EXPECT_FALSE(app.IsRotatedSecret());
  EXPECT_EQ(app.FolderID, kDevApp);
}

TEST_F(SecretStoreTest, Filters) {
  auto filter = [](auto fill) {
    FindByFolderIdsFilter f;
    fill(f);
    return std::optional<FindByFolderIdsFilter>(f);
  };
  // A secret found through a tag carries only that tag.
  auto backend = Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.TagSlugs = {"backend"}; }));
  EXPECT_EQ(KeyValues(backend),
            (std::vector<std::string>{"DB_HOST=db.internal", "REF=${DB_HOST}:5432"}));
  EXPECT_EQ(TagSlugs(backend[0]), (std::vector<std::string>{"backend"}));
  EXPECT_EQ(MetadataKeys(backend[0]), (std::vector<std::string>{"owner", "tier", "pager"}));
  // The slugs are alternatives: one match is enough, and "nope", which matches nothing, does not
  // empty the result.
  auto frontend = Find({kDevRoot, kDevShared}, std::nullopt, filter([](auto& f) {
                         f.TagSlugs = {"frontend", "nope"};
                       }));
  EXPECT_EQ(KeyValues(frontend),
            (std::vector<std::string>{"DB_HOST=db.internal", "SHARED_KEY=shared",
                                      "api_url=https://api.internal"}));
  EXPECT_EQ(TagSlugs(frontend[0]), (std::vector<std::string>{"frontend"}));

  // A metadata filter keeps all of a secret's rows.
  auto owned = Find({kDevRoot, kDevShared}, std::nullopt, filter([](auto& f) {
                      f.MetadataFilter = {{"owner", "platform"}, {"tier", "gold"}};
                    }));
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(TagSlugs(owned[0]), (std::vector<std::string>{"backend", "frontend"}));
  EXPECT_EQ(MetadataKeys(owned[0]), (std::vector<std::string>{"owner", "tier", "pager"}));
  // Twelve pairs: @metaKey10 is its own parameter, not @metaKey1 and a "0".
  auto twelve = [&](std::string tenth) {
    return filter([tenth](auto& f) {
      for (int i = 0; i < 12; ++i) f.MetadataFilter.push_back({"owner", "platform"});
      f.MetadataFilter[10] = {"tier", tenth};
    });
  };
  // Eleven pairs ask for owner = platform and the one at index 10 for a tier. All pairs must hold:
  // with "silver" the owner pairs still fit DB_HOST, yet nothing is found.
  EXPECT_EQ(Find({kDevRoot}, std::nullopt, twelve("gold")).size(), 1u);
  EXPECT_TRUE(Find({kDevRoot}, std::nullopt, twelve("silver")).empty());
  // An encrypted entry's plain value is NULL and matches nothing.
  EXPECT_TRUE(Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                     f.MetadataFilter = {{"pager", ""}};
                   }))
                  .empty());

  // Searches: keys in any letter case, then tags, then metadata.
  EXPECT_EQ(KeyValues(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.Search = "host"; }))),
            (std::vector<std::string>{"DB_HOST=db.internal"}));
  // The search finds "front" inside the slug "frontend". As with TagSlugs, a secret reached this
  // way carries just the tags that matched, so DB_HOST comes without "backend".
  auto by_tag = Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                       f.Search = "front";
                       f.IncludeTagsInSearch = true;
                     }));
  EXPECT_EQ(KeyValues(by_tag),
            (std::vector<std::string>{"DB_HOST=db.internal", "api_url=https://api.internal"}));
  EXPECT_EQ(TagSlugs(by_tag[0]), (std::vector<std::string>{"frontend"}));
  // "GOLD" matches the value of the tier entry, letter case ignored. Unlike MetadataFilter, which
  // keeps all three entries, the search leaves only the one that matched.
  auto by_meta = Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                        f.Search = "GOLD";
                        f.IncludeMetadataInSearch = true;
                      }));
  ASSERT_EQ(by_meta.size(), 1u);
  EXPECT_EQ(MetadataKeys(by_meta[0]), (std::vector<std::string>{"tier"}));
  // A wildcard in the search is the user's own: "%" finds every key.
  EXPECT_EQ(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.Search = "%"; })).size(), 5u);

  // The result follows key order, not the order asked for, and an unknown key is passed over.
  EXPECT_EQ(KeyValues(Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                             f.Keys = {"REF", "EMPTY", "nope"};
                           }))),
            (std::vector<std::string>{"EMPTY=", "REF=${DB_HOST}:5432"}));
  EXPECT_EQ(
      ByKey(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.ExcludeRotatedSecrets = true; })),
            "DB_HOST"),
      nullptr);
  EXPECT_EQ(
      KeyValues(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.OrderDirection = "desc"; }))),
      (std::vector<std::string>{"api_url=https://api.internal", "REF=${DB_HOST}:5432",
                                "EMPTY=", "DB_HOST=db.internal", "API_KEY=shared-key"}));
  // The upper-case "DESC" is not taken for "desc": there is no error, but the order stays
  // ascending, so API_KEY is first.
  EXPECT_EQ(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.OrderDirection = "DESC"; }))
                .front()
                .Key,
            "API_KEY");

  // Paging counts secrets, not joined rows.
  auto page = Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                     f.Limit = 2;
                     f.Offset = 1;
                   }));
  // Offset 1 skips API_KEY and limit 2 takes the next two secrets. DB_HOST alone joins to 2 tags x
  // 3 metadata entries x 2 recipients = 12 rows, so a limit on rows would never reach EMPTY.
  EXPECT_EQ(KeyValues(page), (std::vector<std::string>{"DB_HOST=db.internal", "EMPTY="}));
  EXPECT_EQ(MetadataKeys(page[0]).size(), 3u);
  EXPECT_EQ(Find({kDevRoot}, std::nullopt, filter([](auto& f) {
                   f.Limit = 10;
                   f.Offset = 4;
                 }))
                .size(),
            1u);
  // A negative limit gives no secrets; it is neither an error nor "no limit".
  EXPECT_TRUE(Find({kDevRoot}, std::nullopt, filter([](auto& f) { f.Limit = -1; })).empty());
}

TEST_F(SecretStoreTest, FindByKey) {
  struct Case {
    uuid::UUID folder;
    std::string key, type;
    std::optional<uuid::UUID> user;
    std::optional<std::string> want;  // the decrypted value
  };
  // Alice asking for "shared" does not get her personal value, and her personal secret and bob's
  // stay apart. Key and type match by exact letter case, so "api_key" and "Shared" find nothing.
  const Case cases[] = {
      {kDevRoot, "API_KEY", "shared", std::nullopt, "shared-key"},
      {kDevRoot, "API_KEY", "shared", kAlice, "shared-key"},
      {kDevRoot, "API_KEY", "personal", kAlice, "alice-key"},
      {kDevRoot, "API_KEY", "personal", kBob, "bob-key"},
      {kDevRoot, "API_KEY", "personal", std::nullopt, std::nullopt},  // no owner-less ones
      {kDevRoot, "api_key", "shared", std::nullopt, std::nullopt},
      {kDevRoot, "API_KEY", "Shared", std::nullopt, std::nullopt},
      {kDevRoot, "DB_HOST", "shared", std::nullopt, "db.internal"},
      {kDevApp, "DB_HOST", "shared", std::nullopt, "app-db"},
      {kDevApp, "API_KEY", "shared", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Two layers come back: the outer tells whether the query ran, the inner whether a secret
    // matched. A miss is not an error, so the first ASSERT holds for every row of the table.
    auto found = service_->FindByKey(ctx_, c.folder, c.key, c.type, c.user);
    ASSERT_TRUE(found.has_value()) << found.error().Text();
    ASSERT_EQ(found->has_value(), c.want.has_value()) << c.key << " " << c.type;
    if (c.want) {
      EXPECT_EQ(Value(**found), *c.want) << c.key << " " << c.type;
    }
  }
  auto db = service_->FindByKey(ctx_, kDevRoot, "DB_HOST", "shared", std::nullopt);
  ASSERT_TRUE(db.has_value() && db->has_value());
  EXPECT_EQ(TagSlugs(**db), (std::vector<std::string>{"backend", "frontend"}));
  EXPECT_EQ(MetadataKeys(**db), (std::vector<std::string>{"owner", "tier", "pager"}));
  EXPECT_EQ((*db)->SecretReminderRecipients.size(), 2u);
  EXPECT_EQ((*db)->RotationMapping.size(), 1u);
}

TEST_F(SecretStoreTest, StoredFieldsDecrypt) {
  auto db = service_->FindByKey(ctx_, kDevRoot, "DB_HOST", "shared", std::nullopt);
  ASSERT_TRUE(db.has_value() && db->has_value());
  // The true asks for the value to be hidden: Value becomes the placeholder, while RawValue, the
  // comment and the metadata are still decrypted.
  DecryptedFields fields = DecryptSecretFields(**db, pair_, true);
  EXPECT_EQ(fields.RawValue, "db.internal");
  EXPECT_EQ(fields.Value, "<hidden-by-kolvarine>");
  EXPECT_EQ(fields.Comment, "primary database");
  ASSERT_EQ(fields.Metadata.size(), 3u);
  EXPECT_EQ(fields.Metadata[2].Key, "pager");
  EXPECT_EQ(fields.Metadata[2].Value, "pager-token");
  EXPECT_TRUE(fields.Metadata[2].IsEncrypted);
  EXPECT_FALSE(fields.Errors.HasErrors());

  // A blob that does not decrypt is reported, and the value is empty.
  ASSERT_TRUE(test_db_->Exec(
      R"(UPDATE secrets_v2 SET "encryptedValue" = '\x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c763031' WHERE key = 'REF')"));
  auto ref = service_->FindByKey(ctx_, kDevRoot, "REF", "shared", std::nullopt);
  ASSERT_TRUE(ref.has_value() && ref->has_value());
  // The failure lands in Errors.ValueErr and the call still returns. Callers must look there to
  // tell a broken value from one that is really empty, such as that of EMPTY.
  DecryptedFields broken = DecryptSecretFields(**ref, pair_, false);
  EXPECT_TRUE(broken.Errors.ValueErr.has_value());
  EXPECT_EQ(broken.RawValue, "");
  EXPECT_EQ(broken.Value, "");
}

TEST_F(SecretStoreTest, QueryFailuresPassUpUnchanged) {
  // The service holds this same db_ object, so closing it makes the service's later queries fail.
  db_->Close();
  auto none = service_->FindByFolderIds(ctx_, {}, kAlice, std::nullopt);
  ASSERT_TRUE(none.has_value()) << "an empty folder list reads nothing";
  EXPECT_TRUE(none->empty());
  auto listed = service_->FindByFolderIds(ctx_, {kDevRoot}, std::nullopt, std::nullopt);
  ASSERT_FALSE(listed.has_value());
  // The database's own error must come through as it is, not wrapped in an errutil::Error, so the
  // cast finds none.
  EXPECT_EQ(listed.error().As<errutil::Error>(), nullptr);
  auto found = service_->FindByKey(ctx_, kDevRoot, "DB_HOST", "shared", std::nullopt);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().As<errutil::Error>(), nullptr);
}

}  // namespace
}  // namespace kolvarine::secret
