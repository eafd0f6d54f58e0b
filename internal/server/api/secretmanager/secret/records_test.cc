/*
 * Pins the exact JSON text of the answers, so a changed key order, escape or omission fails a
 * test. Full supplies a secret with the optional parts filled in, and a nearly bare secret covers
 * the keys that must vanish. Both go through the builders and a response's AppendJSON, while the
 * last test calls FormatTime directly for its edge cases.
 */
#include "internal/server/api/secretmanager/secret/records.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kolvarine::secretapi {
namespace {

namespace store = ::kolvarine::secret;
using namespace std::chrono;

// Dereferences the parse result unchecked, so pass only well-formed UUID literals.
uuid::UUID Id(std::string_view text) { return *uuid::UUID::Parse(text); }

store::ProcessedSecret Full() {
  store::ProcessedSecret s;
  // Upper case on purpose: the expected JSON has the same id in lower case.
  s.Secret.ID = Id("5EC00000-0000-4000-8000-00000000000A");
  s.Secret.Version = 3;
  s.Secret.Type = "shared";
  s.Secret.Key = "DB<URL>";
  // Set to false rather than left unset, which shows that the key is still written.
  s.Secret.SkipMultilineEncoding = false;
  // The odd microseconds tell truncation from rounding: 120999us must print as .120, not .121.
  s.Secret.CreatedAt = sys_days(2024y / May / 1) + 9h + 3min + 7s + 120999us;
  // Rounding up here would carry through every field into the year 2000; the expected text stays
  // at 23:59:59.999Z.
  s.Secret.UpdatedAt = sys_days(1999y / December / 31) + 23h + 59min + 59s + 999999us;
  s.Secret.ReminderNote = "rotate & check";
  s.Secret.ReminderRepeatDays = 30;
  // One tag with a color and one without, so the same list shows the key both written and omitted.
  s.Secret.Tags = {{Id("7a900000-0000-4000-8000-000000000001"), "backend", "#00aa00"},
                   {Id("7a900000-0000-4000-8000-000000000002"), "db", std::nullopt}};
  // Two mappings, of which the expected rotationId is the first.
  s.Secret.RotationMapping = {{Id("d3000000-0000-4000-8000-000000000001")},
                              {Id("d3000000-0000-4000-8000-000000000002")}};
  s.SecretPath = "/app";
  s.Environment = "dev";
  // Holds a quote, a backslash and U+2028, each of which must come out as an escape sequence.
  s.Value = "postgres://a\"b\\c@host/\u2028x";
  s.Comment = "";
  s.Metadata = {{"owner", "platform", false}, {"pager", "tok", true}};
  return s;
}

TEST(RecordsTest, SecretRawKeysInOrderWithEscaping) {
  std::string out;
  GetSecretByNameResponse{BuildSecretRaw(Full(), "proj-1")}.AppendJSON(out);
  EXPECT_EQ(out,
            R"({"secret":{"id":"5ec00000-0000-4000-8000-00000000000a",)"
            R"("_id":"5ec00000-0000-4000-8000-00000000000a","workspace":"proj-1",)"
            R"("environment":"dev","version":3,"type":"shared","secretKey":"DB\u003cURL\u003e",)"
            R"("secretValue":"postgres://a\"b\\c@host/\u2028x","secretComment":"",)"
            R"("secretReminderNote":"rotate \u0026 check","secretReminderRepeatDays":30,)"
            R"("skipMultilineEncoding":false,"createdAt":"2024-05-01T09:03:07.120Z",)"
            R"("updatedAt":"1999-12-31T23:59:59.999Z","isRotatedSecret":true,)"
            R"("rotationId":"d3000000-0000-4000-8000-000000000001","secretPath":"/app",)"
            R"("secretValueHidden":false,"secretMetadata":[{"key":"owner","value":"platform",)"
            R"("isEncrypted":false},{"key":"pager","value":"tok","isEncrypted":true}],)"
            R"("tags":[{"id":"7a900000-0000-4000-8000-000000000001","slug":"backend",)"
            R"("color":"#00aa00","name":"backend"},{"id":"7a900000-0000-4000-8000-000000000002",)"
            R"("slug":"db","name":"db"}]}})");
}

TEST(RecordsTest, OmittedKeysAndEmptyLists) {
  // Reminder, flag, tags, metadata and times stay unset. The optional keys and lists vanish, but
  // createdAt and updatedAt are still written, as the 1970 epoch.
  store::ProcessedSecret bare;
  bare.Secret.ID = Id("5ec00000-0000-4000-8000-00000000000b");
  bare.Secret.Type = "personal";
  bare.Secret.Key = "K";
  bare.SecretPath = "/";
  bare.Environment = "prod";
  bare.Value = std::string(store::kHiddenSecretValue);
  bare.ValueHidden = true;

  ListSecretsResponse list;
  list.secrets.push_back(BuildSecretRaw(bare, "p"));
  std::string out;
  list.AppendJSON(out);
  EXPECT_EQ(out,
            R"({"secrets":[{"id":"5ec00000-0000-4000-8000-00000000000b",)"
            R"("_id":"5ec00000-0000-4000-8000-00000000000b","workspace":"p","environment":"prod",)"
            R"("version":0,"type":"personal","secretKey":"K",)"
            R"("secretValue":"\u003chidden-by-kolvarine\u003e","secretComment":"",)"
            R"("createdAt":"1970-01-01T00:00:00.000Z","updatedAt":"1970-01-01T00:00:00.000Z",)"
            R"("isRotatedSecret":false,"secretPath":"/","secretValueHidden":true}]})");

  // The import record never carries the reminder, times, path or tags.
  store::ProcessedSecret imported = Full();
  ListSecretsResponse with_imports;
  // The import's own secrets list is empty yet must appear as [], unlike an empty imports list.
  with_imports.imports.push_back({"/shared", "dev", "f0000000-0000-4000-8000-000000000004", {}});
  // The import says prod while the secret inside keeps dev from Full: the builder takes the
  // environment from the secret, not from the import around it.
  with_imports.imports.push_back(
      {"/app", "prod", std::nullopt, {BuildImportSecretRaw(imported, "p")}});
  // The string still holds the first answer, which must not mix with the second.
  out.clear();
  with_imports.AppendJSON(out);
  EXPECT_EQ(
      out,
      R"({"secrets":[],"imports":[{"secretPath":"/shared","environment":"dev",)"
      R"("folderId":"f0000000-0000-4000-8000-000000000004","secrets":[]},)"
      R"({"secretPath":"/app","environment":"prod","secrets":[{)"
      R"("id":"5ec00000-0000-4000-8000-00000000000a","_id":"5ec00000-0000-4000-8000-00000000000a",)"
      R"("workspace":"p","environment":"dev","version":3,"type":"shared",)"
      R"("secretKey":"DB\u003cURL\u003e","secretValue":"postgres://a\"b\\c@host/\u2028x",)"
      R"("secretComment":"","skipMultilineEncoding":false,"isRotatedSecret":true,)"
      R"("rotationId":"d3000000-0000-4000-8000-000000000001","secretValueHidden":false,)"
      R"("secretMetadata":[{"key":"owner","value":"platform","isEncrypted":false},)"
      R"({"key":"pager","value":"tok","isEncrypted":true}]}]}]})");
}

TEST(RecordsTest, TimesAreUtcMillisecondsTruncated) {
  // 999us is less than one millisecond, so it must leave .000.
  EXPECT_EQ(FormatTime(pg::Timestamp(sys_days(2026y / December / 31) + 999us)),
            "2026-12-31T00:00:00.000Z");
  // Year 800 must be padded to 0800, and 45ms to .045.
  EXPECT_EQ(FormatTime(pg::Timestamp(sys_days(800y / January / 2) + 1h + 2min + 3s + 45ms)),
            "0800-01-02T01:02:03.045Z");
}

}  // namespace
}  // namespace kolvarine::secretapi
