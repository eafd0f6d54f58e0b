/*
 * Checks the JSON form of audit events, the mapping from identity to actor, and the time and
 * stream formats of records. The expectations compare encoded text, so key order and left-out keys
 * count as much as values. GetSecretEvent supplies the full payload for the writing and round-trip
 * tests, and LocalZone pins the time zone wherever a formatted time is compared.
 */
#include "internal/services/auditlog/dto.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/services/auditlog/actor.h"
#include "internal/services/auditlog/record.h"

namespace kolvarine::auditlog {
namespace {

namespace json = boost::json;

// Dereferenced without a check while the program starts, so both literals have to stay valid UUID
// texts.
const uuid::UUID kOrg = *uuid::UUID::Parse("0b5e0c6f-6f3a-4c6e-9d6a-3f1f5f1c2a01");
const uuid::UUID kActor = *uuid::UUID::Parse("7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02");

// Fills every part of the payload but leaves the user's email, authMethod and permission empty. Of
// the two metadata entries one is plain and one encrypted, so a single event shows both ways of
// writing a value.
CreateAuditLogDTO GetSecretEvent() {
  auto m = std::make_shared<GetSecretEventMetadata>();
  m->environment = "dev";
  m->secretPath = "/app";
  m->secretId = "s1";
  m->secretKey = "DB_PASS";
  m->secretVersion = 3;
  m->secretMetadata = {{"owner", "ops", false}, {"token", "hunter2", true}};
  CreateAuditLogDTO dto;
  dto.event.metadata = m;
  dto.actor = {.type = "user",
               .user = UserActorMetadata{.userId = kActor.String(), .username = "ann"}};
  dto.orgId = kOrg;
  dto.projectId = "p1";
  dto.ipAddress = "10.0.0.1";
  dto.userAgent = "cli";
  dto.userAgentType = "cli";
  return dto;
}

TEST(AuditLogDTOTest, WritesItsKeysInOrderAndHidesEncryptedValues) {
  EXPECT_EQ(jsonenc::Encode(GetSecretEvent().ToJSON()),
            R"({"event":{"type":"get-secret","metadata":{"environment":"dev","secretPath":"/app",)"
            R"("secretId":"s1","secretKey":"DB_PASS","secretVersion":3,"secretMetadata":[)"
            R"({"key":"owner","value":"ops","isEncrypted":false},)"
            R"({"key":"token","value":"*****","isEncrypted":true}]}},)"
            R"("actor":{"type":"user","metadata":{"userId":"7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02",)"
            R"("username":"ann"}},"orgId":"0b5e0c6f-6f3a-4c6e-9d6a-3f1f5f1c2a01","projectId":"p1",)"
            R"("ipAddress":"10.0.0.1","userAgent":"cli","userAgentType":"cli"})");
}

TEST(AuditLogDTOTest, LeavesOutWhatIsAbsentOrEmpty) {
  auto m = std::make_shared<GetSecretsEventMetadata>();
  m->environment = "prod";
  m->secretPath = "/";
  m->numberOfSecrets = 12;
  CreateAuditLogDTO dto;
  dto.event.metadata = m;
  // A type outside the three known ones, so the metadata must come out as null while the
  // "metadata" key itself stays.
  dto.actor = {.type = "platform"};
  dto.projectId = "p2";
  EXPECT_EQ(
      jsonenc::Encode(dto.ToJSON()),
      R"({"event":{"type":"get-secrets","metadata":{"environment":"prod","secretPath":"/",)"
      R"("numberOfSecrets":12}},"actor":{"type":"platform","metadata":null},"projectId":"p2"})");

  // With nothing set, the five fixed keys remain with their defaults and "secretMetadata"
  // disappears.
  auto secret = std::make_shared<GetSecretEventMetadata>();
  EXPECT_EQ(jsonenc::Encode(secret->ToJSON()),
            R"({"environment":"","secretPath":"","secretId":"","secretKey":"","secretVersion":0})");
}

TEST(AuditLogDTOTest, ReadsBackWhatItWrites) {
  const CreateAuditLogDTO dto = GetSecretEvent();
  auto back = CreateAuditLogDTO::FromJSON(dto.ToJSON());
  ASSERT_TRUE(back) << back.error().Text();
  // Texts are compared because the structs differ: the copy holds "*****" where the source holds
  // "hunter2", yet both encode alike.
  EXPECT_EQ(jsonenc::Encode(back->ToJSON()), jsonenc::Encode(dto.ToJSON()));
  EXPECT_EQ(back->event.Type(), "get-secret");
  EXPECT_EQ(back->orgId, kOrg);
}

TEST(AuditLogDTOTest, RefusesPayloadsItCannotRead) {
  // The messages also pin the order of the checks. The second case has a bad orgId as well, but
  // the event is read first and its error is the one reported. The "7" in quotes shows that text
  // is not converted to a number.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"event":{"type":"delete-everything","metadata":{}},"actor":{"type":"user"}})",
       "unknown event type: delete-everything"},
      {R"({"actor":{"type":"user"},"orgId":"x"})", "unknown event type: "},
      {R"({"event":{"type":"get-secrets"}})", "event metadata is missing"},
      {R"({"event":{"type":"get-secrets","metadata":[]}})", "event metadata is not an object"},
      {R"({"event":{"type":"get-secrets","metadata":{"numberOfSecrets":"7"}}})",
       "numberOfSecrets is not an integer"},
      {R"({"event":{"type":"get-secrets","metadata":{}},"orgId":"not-a-uuid"})",
       "orgId is not a UUID: \"not-a-uuid\""},
      {R"({"event":{"type":"get-secrets","metadata":{}},"actor":{"type":"user","metadata":7}})",
       "actor metadata is not an object"},
      {R"([1,2])", "payload is not an object"},
  };
  for (const auto& c : cases) {
    // json::parse throws on malformed text, so each case has to be valid JSON that merely has the
    // wrong shape.
    auto dto = CreateAuditLogDTO::FromJSON(json::parse(c.json));
    // ASSERT and not EXPECT, because the next line reads the error, which exists only when the
    // call failed.
    ASSERT_FALSE(dto) << c.json;
    EXPECT_EQ(dto.error().Text(), c.error) << c.json;
  }
}

// All identity fields are filled once and then just the actor type changes, so each expected text
// shows which fields that type picks: a user ignores Name, and a service takes neither the email
// nor the auth method.
TEST(BuildActorTest, EachActorTypeGetsItsMetadata) {
  identity::Identity id;
  id.ActorID = kActor;
  id.Email = "ann@example.com";
  id.Username = "ann";
  id.Name = "deploy-bot";
  id.AuthMethod = "email";

  id.Actor = "user";
  EXPECT_EQ(jsonenc::Encode(buildActor(id).MetadataJSON()),
            R"({"userId":"7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02","email":"ann@example.com",)"
            R"("username":"ann","authMethod":"email"})");
  id.Actor = "identity";
  EXPECT_EQ(jsonenc::Encode(buildActor(id).MetadataJSON()),
            R"({"identityId":"7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02","name":"deploy-bot",)"
            R"("authMethod":"email"})");
  id.Actor = "service";
  EXPECT_EQ(jsonenc::Encode(buildActor(id).MetadataJSON()),
            R"({"serviceId":"7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02","name":"deploy-bot"})");
  id.Actor = "scim";
  Actor other = buildActor(id);
  EXPECT_EQ(other.type, "scim");
  EXPECT_TRUE(other.MetadataJSON().is_null());

  // With email and auth method emptied, both keys vanish, while "username" would be written even
  // if empty.
  id.Actor = "user";
  id.Email.clear();
  id.AuthMethod.clear();
  EXPECT_EQ(jsonenc::Encode(buildActor(id).MetadataJSON()),
            R"({"userId":"7d0c2c1e-94b4-4f62-8f0e-6f3c1c0a9b02","username":"ann"})");
}

TEST(BuildAuditLogInfoTest, TakesTheRequestDetailsOfTheIdentity) {
  EXPECT_FALSE(BuildAuditLogInfo(nullptr));
  identity::Identity id;
  id.Actor = "service";
  id.IPAddress = "192.0.2.7";
  id.UserAgent = "Mozilla/5.0";
  id.UserAgentType = "web";
  auto info = BuildAuditLogInfo(&id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->actor.type, "service");
  EXPECT_EQ(info->ipAddress, "192.0.2.7");
  EXPECT_EQ(info->userAgent, "Mozilla/5.0");
  EXPECT_EQ(info->userAgentType, "web");
}

// Switches the time zone for as long as the object lives and then restores it. TZ belongs to the
// whole process, so nothing else should be formatting local times on another thread meanwhile.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied into a string, since the setenv below may invalidate what getenv points to.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
  ~LocalZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(FormatTimeTest, FractionWithoutTrailingZerosAndTheLocalOffset) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  const system_clock::time_point t{std::chrono::seconds(1798761600)};  // 2027-01-01T00:00:00Z
  {
    // Each zone sits in its own block, so its destructor restores TZ before the next one is set.
    LocalZone utc("UTC0");
    EXPECT_EQ(FormatTime(t), "2027-01-01T00:00:00Z");
    // 120,000,000 ns is 0.120000000 s, written as .12 once the trailing zeros are dropped.
    EXPECT_EQ(FormatTime(
                  t + std::chrono::duration_cast<system_clock::duration>(nanoseconds(120'000'000))),
              "2027-01-01T00:00:00.12Z");
    // The leading zeros have to stay: 5 ns is .000000005. This needs a system_clock that counts
    // nanoseconds, as the cast to a coarser one would truncate 5 to 0.
    EXPECT_EQ(FormatTime(t + std::chrono::duration_cast<system_clock::duration>(nanoseconds(5))),
              "2027-01-01T00:00:00.000000005Z");
  }
  {
    // POSIX TZ strings give the offset with the opposite sign: -5:30 means 5 hours 30 minutes
    // ahead of UTC, hence +05:30 in the result.
    LocalZone india("IST-5:30");
    EXPECT_EQ(FormatTime(t), "2027-01-01T05:30:00+05:30");
  }
  {
    // Three hours behind UTC, which moves midnight back to 21:00 on the previous day and so into
    // the previous year.
    LocalZone west("WST+3");
    EXPECT_EQ(FormatTime(t), "2026-12-31T21:00:00-03:00");
  }
}

TEST(StreamRecordTest, ThirteenSortedKeysWithNormalisedMetadata) {
  LocalZone utc("UTC0");
  Record r;
  r.actor = "platform";
  r.eventType = "get-secrets";
  // An array is no JSON object, so the stream form is expected to wrap it as {"data":[1,2]}. The
  // actor metadata is left unset and has to appear as {}.
  r.eventMetadata = json::parse(R"([1,2])");
  r.orgId = kOrg;
  r.createdAt = std::chrono::system_clock::time_point{std::chrono::seconds(1798761600)};
  r.expiresAt = r.createdAt + std::chrono::hours(24);
  const uuid::UUID id = *uuid::UUID::Parse("01941f29-7c00-7000-8000-000000000001");
  EXPECT_EQ(StreamRecord(r, id),
            R"({"actor":"platform","actorMetadata":{},"createdAt":"2027-01-01T00:00:00Z",)"
            R"("eventMetadata":{"data":[1,2]},"eventType":"get-secrets",)"
            R"("expiresAt":"2027-01-02T00:00:00Z","id":"01941f29-7c00-7000-8000-000000000001",)"
            R"("ipAddress":"","orgId":"0b5e0c6f-6f3a-4c6e-9d6a-3f1f5f1c2a01","projectId":"",)"
            R"("updatedAt":"2027-01-01T00:00:00Z","userAgent":"","userAgentType":""})");
  // Metadata that is already an object must pass through without the "data" wrapper.
  r.eventMetadata = json::parse(R"({"numberOfSecrets":1})");
  EXPECT_NE(StreamRecord(r, id).find(R"("eventMetadata":{"numberOfSecrets":1})"),
            std::string::npos);
}

}  // namespace
}  // namespace kolvarine::auditlog
