// The audit log against the real PostgreSQL and Redis: events go through the
// queue to the handler and come back as rows of audit_logs or entries of the
// stream "audit-log-stream".

#include "internal/services/auditlog/queue_handler.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <thread>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/libs/errutil/error.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/queue/keys.h"
#include "internal/services/auditlog/service.h"
#include "internal/testutil/eventually.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::auditlog {
namespace {

namespace json = boost::json;
using context::Context;
using std::chrono::milliseconds;
using testutil::Eventually;

// Projects by id; any other id is not found, and "broken" fails the look-up.
class Projects final : public projectService {
 public:
  // Keyed by std::string without a transparent comparator, which is why GetByID copies the
  // string_view into a string before it looks.
  std::map<std::string, project::Project> byId;
  errutil::Result<std::optional<project::Project>> GetByID(const Context&,
                                                           std::string_view id) const override {
    // Tested before the map, so the look-up fails whatever byId holds. HandlerFailures expects
    // this text behind the handler's own "finding project: ".
    if (id == "broken") return errutil::Fail(errutil::Err("connection refused"));
    auto it = byId.find(std::string(id));
    // An unknown id is a success with an empty optional, as projectService asks; that is how
    // HandlerFailures reaches "could not resolve orgId" and not a look-up error.
    if (it == byId.end()) return std::optional<project::Project>();
    return std::optional<project::Project>(it->second);
  }
};

// Each test has its own database and its own queue prefix, so rows and queued tasks can be counted
// without a filter. The stream kAuditLogStream has one fixed name for all tests on the same Redis,
// so its entries are told apart by the random org_ and by a start time.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(pg_admin, "KV_TEST_PG_URL");
    KV_REQUIRE_ENV(redis_addr, "KV_TEST_REDIS_ADDR");
    auto db = pgtest::TestDatabase::Create(pg_admin, /*load_schema=*/true);
    ASSERT_TRUE(db) << db.error().Text();
    testdb_ = std::move(*db);
    db_ = testdb_->NewDB();
    auto client = redis::NewClient(redis_addr, redis::ClientOptions{});
    ASSERT_TRUE(client) << client.error().Text();
    redis_ = std::shared_ptr<redis::Client>(std::move(*client));
    keystore_ = std::make_shared<keystore::KeyStore>(redis_);
    // A random prefix keeps the queue keys of tests sharing one Redis apart; TearDown builds the
    // key names to delete from the same prefix.
    prefix_ = "kv-auditlog-test:" + uuid::UUID::NewRandom().String();
    queue_ = queue::NewService(ctx_, logutil::Default(), redis_, {.KeyPrefix = prefix_});

    org_ = uuid::UUID::NewRandom();
    ASSERT_TRUE(testdb_->Exec("INSERT INTO organizations (id, name) VALUES ('" + org_.String() +
                              "', 'Acme')"));
    // "p1" belongs to org_, so an event naming only this project must end up with org_ and the
    // name "Payments".
    projects_->byId["p1"] = project::Project{.ID = "p1",
                                             .Name = "Payments",
                                             .Slug = "payments",
                                             .OrgID = org_,
                                             .Type = "secret-manager"};
  }

  // The order matters: the worker is joined before the queue is closed, and the keys go last, when
  // the worker can no longer write them again. GoogleTest runs TearDown even after a fatal failure
  // in SetUp, hence the null checks.
  void TearDown() override {
    StopWorker();
    if (queue_) (void)queue_->Close();
    if (redis_) {
      queue::Keys keys(prefix_);
      (void)redis_->Do(
          ctx_, {"DEL", keys.Stream(queue::kDefaultQueue), keys.Archived(queue::kDefaultQueue),
                 keys.Retry(queue::kDefaultQueue)});
    }
  }

  // The handler gets the same cfg_ and projects_ objects the test holds, so a test sets its case
  // up by changing their fields.
  std::shared_ptr<QueueHandler> Handler() {
    return NewQueueHandler(
        ctx_, logutil::Default(),
        {.DB = db_.get(), .Project = projects_, .Config = cfg_, .KeyStore = keystore_});
  }
  std::shared_ptr<Service> Audit() {
    return NewService(ctx_, logutil::Default(), {.Queue = queue_, .Config = cfg_});
  }

  // Handlers are registered before this is called. The thread uses `this`, so it has to be joined
  // before the fixture goes away. Retries have no delay and are forwarded every 50 ms, which lets
  // a test see a task use up its attempts within moments.
  void StartWorker() {
    auto [run, cancel] = context::WithCancel(ctx_);
    cancel_ = cancel;
    worker_ = std::thread([this, run] {
      (void)queue_->Start(run, {.Concurrency = 10,
                                .Lease = milliseconds(1000),
                                .ForwardInterval = milliseconds(50),
                                .FetchBlock = milliseconds(200),
                                .RetryDelay = [](int) { return milliseconds(0); }});
    });
  }
  void StopWorker() {
    // Most tests start no worker; cancel_ was then never assigned and must not be called.
    if (!worker_.joinable()) return;
    // Cancelling comes first, because join waits until Start has returned. A std::thread destroyed
    // while still joinable would end the whole test program.
    cancel_();
    worker_.join();
  }

  // A complete "get-secret" event except that neither orgId nor projectId is set. Tests add the
  // one they need, or leave both out to provoke the refusal.
  CreateAuditLogDTO Event() const {
    auto m = std::make_shared<GetSecretEventMetadata>();
    m->environment = "dev";
    m->secretPath = "/";
    m->secretId = "s-1";
    m->secretKey = "API_KEY";
    m->secretVersion = 2;
    CreateAuditLogDTO dto;
    dto.event.metadata = m;
    dto.actor = {
        .type = "user",
        .user = UserActorMetadata{.userId = "u-1", .email = "ann@example.com", .username = "ann"}};
    dto.ipAddress = "203.0.113.9";
    dto.userAgent = "Mozilla/5.0 (X11)";
    dto.userAgentType = "web";
    return dto;
  }

  int64_t RowCount() {
    auto n = db_->Primary().QueryRow(ctx_, "SELECT count(*) AS n FROM audit_logs");
    EXPECT_TRUE(n) << n.error().Text();
    // A failed query gives -1, which matches neither of the counts the tests wait for, 0 and 1.
    return n ? n->Get<int64_t>("n").value_or(-1) : -1;
  }
  // The stream entries naming this test's organisation, oldest first.
  std::vector<json::object> StreamEntries() {
    std::vector<json::object> out;
    auto reply = redis_->Do(ctx_, {"XRANGE", kAuditLogStream, stream_start_, "+"});
    EXPECT_TRUE(reply) << reply.error().Text();
    if (!reply) return out;
    for (const auto& e : reply->elements) {
      // XRANGE answers with a pair for each entry, the entry id and a flat list of fields and
      // values. One field therefore makes two elements: "data" and its JSON text.
      const auto& fields = e.elements[1].elements;
      EXPECT_EQ(fields.size(), 2u);
      EXPECT_EQ(fields[0].str, "data");
      json::object o = json::parse(fields[1].str).as_object();
      // Other tests may have written to the stream in the same period; the random organisation id
      // drops their entries.
      if (o["orgId"].as_string() == org_.String()) out.push_back(std::move(o));
    }
    return out;
  }
  // Entries added from now on are the ones StreamEntries looks at.
  void MarkStream() {
    // Stream ids start with Redis's time in milliseconds, and XRANGE takes a bare number as the
    // first id of that millisecond. Going back 1000 ms allows for a Redis clock slightly behind
    // this one: at 1700000005000 the range starts at "1700000004000".
    stream_start_ = std::to_string(std::chrono::duration_cast<milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count() -
                                   1000);
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::TestDatabase> testdb_;
  // Declared after testdb_ and so destroyed before it: the connections close before the database
  // object they belong to goes.
  std::unique_ptr<pg::DB> db_;
  std::shared_ptr<redis::Client> redis_;
  std::shared_ptr<keystore::KeyStore> keystore_;
  std::string prefix_;
  std::shared_ptr<queue::Service> queue_;
  // A default Config, which the first test relies on for its 30 days of retention.
  std::shared_ptr<config::Config> cfg_ = std::make_shared<config::Config>();
  std::shared_ptr<Projects> projects_ = std::make_shared<Projects>();
  uuid::UUID org_;
  // "-" is the lowest id to XRANGE, so without MarkStream the whole stream is read.
  std::string stream_start_ = "-";
  std::thread worker_;
  context::Canceler cancel_;
};

// The full path: the service queues the event, the worker decodes it and the handler writes the
// row. The handler is registered before the worker starts, so the task cannot arrive without one.
TEST_F(AuditLogTest, CreatedEventIsStoredAsARowByTheQueueWorker) {
  Handler()->Register(*queue_);
  StartWorker();
  CreateAuditLogDTO dto = Event();
  dto.orgId = org_;
  dto.projectId = "p1";
  ASSERT_TRUE(Audit()->CreateAuditLog(ctx_, dto));
  // The row is written on the worker's thread, so the test has to poll for it.
  ASSERT_TRUE(Eventually([&] { return RowCount() == 1; }));

  // The camel-case columns need double quotes, as PostgreSQL folds unquoted names to lower case.
  // The JSON columns are read as text and parsed again below, so key order and spacing do not
  // affect the comparison.
  auto row = db_->Primary().QueryRow(ctx_, R"(
    SELECT actor, "actorMetadata"::text AS am, "eventType", "eventMetadata"::text AS em,
           "ipAddress", "userAgent", "userAgentType", "orgId", "projectId", "projectName",
           EXTRACT(EPOCH FROM "expiresAt" - "createdAt")::bigint AS kept,
           "createdAt" = "updatedAt" AS same
    FROM audit_logs)");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(*row->Get<std::string>("actor"), "user");
  EXPECT_EQ(json::parse(*row->Get<std::string>("am")),
            json::parse(R"({"userId":"u-1","email":"ann@example.com","username":"ann"})"));
  EXPECT_EQ(*row->Get<std::string>("eventType"), "get-secret");
  EXPECT_EQ(json::parse(*row->Get<std::string>("em")),
            json::parse(R"({"environment":"dev","secretPath":"/","secretId":"s-1",)"
                        R"("secretKey":"API_KEY","secretVersion":2})"));
  EXPECT_EQ(*row->Get<std::string>("ipAddress"), "203.0.113.9");
  EXPECT_EQ(*row->Get<std::string>("userAgent"), "Mozilla/5.0 (X11)");
  EXPECT_EQ(*row->Get<std::string>("userAgentType"), "web");
  EXPECT_EQ(*row->Get<uuid::UUID>("orgId"), org_);
  EXPECT_EQ(*row->Get<std::string>("projectId"), "p1");
  // The organisation was given, so the project was never looked up.
  EXPECT_EQ(*row->Get<std::optional<std::string>>("projectName"), std::nullopt);
  // The subtraction in SQL gives seconds: 30 days are 2592000.
  EXPECT_EQ(*row->Get<int64_t>("kept"), 30 * 24 * 3600);
  EXPECT_TRUE(*row->Get<bool>("same"));
}

// Calls the handler directly, so the row is there when the call returns and no polling is needed.
TEST_F(AuditLogTest, ProjectIdAloneGivesTheProjectsOrganisationAndName) {
  CreateAuditLogDTO dto = Event();
  dto.projectId = "p1";
  dto.actor = {.type = "platform"};
  // Empty client details must become SQL NULL in the row, not empty strings; the query checks all
  // three at once.
  dto.ipAddress.clear();
  dto.userAgent.clear();
  dto.userAgentType.clear();
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  auto row = db_->Primary().QueryRow(ctx_, R"(
    SELECT "orgId", "projectName", "actorMetadata"::text AS am,
           "ipAddress" IS NULL AND "userAgent" IS NULL AND "userAgentType" IS NULL AS nulls
    FROM audit_logs)");
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(*row->Get<uuid::UUID>("orgId"), org_);
  EXPECT_EQ(*row->Get<std::string>("projectName"), "Payments");
  // This is the text of a JSON null, written for an actor without metadata. The stream form of the
  // same actor has {} instead.
  EXPECT_EQ(*row->Get<std::string>("am"), "null");
  EXPECT_TRUE(*row->Get<bool>("nulls"));
}

TEST_F(AuditLogTest, StreamModeAppendsTheRecordInSortedKeyOrder) {
  cfg_->CLICKHOUSE_URL = "http://clickhouse.invalid:8123";
  cfg_->IsClickHouseConfigured = true;
  MarkStream();
  CreateAuditLogDTO dto = Event();
  dto.projectId = "p1";
  dto.actor = {.type = "platform"};
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  // The second event names only the organisation, so its projectId must appear in the stream as
  // "", not be left out.
  dto.projectId.reset();
  dto.orgId = org_;
  auto list = std::make_shared<GetSecretsEventMetadata>();
  // The other fields stay at their defaults and are still expected in the output, as empty
  // strings.
  list->numberOfSecrets = 4;
  dto.event.metadata = list;
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));

  auto entries = StreamEntries();
  ASSERT_EQ(entries.size(), 2u);
  // Boost.JSON objects keep the order in which keys were parsed, but comparing two objects ignores
  // it. Collecting the keys in a vector is what makes the order part of the check; it also shows
  // that projectName is not in the stream, although "p1" has a name.
  std::vector<std::string> keys;
  for (const auto& kv : entries[0]) keys.emplace_back(kv.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"actor", "actorMetadata", "createdAt", "eventMetadata",
                                      "eventType", "expiresAt", "id", "ipAddress", "orgId",
                                      "projectId", "updatedAt", "userAgent", "userAgentType"}));
  EXPECT_EQ(entries[0]["actorMetadata"], json::object());
  EXPECT_EQ(entries[0]["projectId"], "p1");
  EXPECT_EQ(entries[0]["createdAt"], entries[0]["updatedAt"]);
  EXPECT_EQ(entries[0]["userAgent"], "Mozilla/5.0 (X11)");
  EXPECT_EQ(entries[1]["projectId"], "");
  EXPECT_EQ(entries[1]["eventType"], "get-secrets");
  EXPECT_EQ(entries[1]["eventMetadata"],
            json::parse(R"({"environment":"","secretPath":"","numberOfSecrets":4})"));
  auto first = uuid::UUID::Parse(entries[0]["id"].as_string());
  auto second = uuid::UUID::Parse(entries[1]["id"].as_string());
  ASSERT_TRUE(first && second);
  // The high half of byte 6 holds the UUID version. Version 7 begins with a millisecond timestamp,
  // so the id of the later event is expected to sort after the first.
  EXPECT_EQ(first->Bytes()[6] >> 4, 7);
  EXPECT_LT(*first, *second);
  // In stream mode the record goes to the stream instead of the table, not to both.
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(AuditLogTest, NothingIsStoredWithoutRetentionOrStorage) {
  CreateAuditLogDTO dto = Event();
  dto.orgId = org_;
  MarkStream();
  // With zero days nothing may be kept: this call covers the table, and the next, after the switch
  // to stream mode, covers the stream.
  cfg_->AUDIT_LOG_RETENTION_DAYS = 0;
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  cfg_->CLICKHOUSE_URL = "http://clickhouse.invalid:8123";
  cfg_->IsClickHouseConfigured = true;
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  EXPECT_TRUE(StreamEntries().empty());

  // Storage switched off stops rows, not the stream.
  cfg_->AUDIT_LOG_RETENTION_DAYS = 30;
  cfg_->DISABLE_AUDIT_LOG_STORAGE = true;
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  // Exactly one entry: the two calls without retention added none, and only the last call did.
  EXPECT_EQ(StreamEntries().size(), 1u);
  // CLICKHOUSE_URL stays set; the test leaves stream mode by clearing the flag. The closing row
  // count covers this call and the first one, which had no retention.
  cfg_->IsClickHouseConfigured = false;
  ASSERT_TRUE(Handler()->HandleAuditLog(ctx_, dto));
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(AuditLogTest, GenerationDisabledQueuesNothing) {
  cfg_->DISABLE_AUDIT_LOG_GENERATION = true;
  CreateAuditLogDTO dto = Event();  // not even an organisation: nothing is checked
  ASSERT_TRUE(Audit()->CreateAuditLog(ctx_, dto));
  // XLEN of a key that does not exist is 0, so this holds whether or not the queue ever created
  // its stream.
  auto n = redis::AsInteger(
      redis_->Do(ctx_, {"XLEN", queue::Keys(prefix_).Stream(queue::kDefaultQueue)}));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 0);
}

TEST_F(AuditLogTest, CreateAuditLogFailures) {
  // Event() names neither project nor organisation, so the call is refused before the queue is
  // touched.
  auto none = Audit()->CreateAuditLog(ctx_, Event());
  ASSERT_FALSE(none);
  const auto* e = none.error().As<errutil::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name(), "BadRequest");
  EXPECT_EQ(e->status(), 400);
  // Text() puts the message for the client first and the internal detail after it; the last check
  // below has the underlying cause as a third part.
  EXPECT_EQ(
      e->Text(),
      "Must specify either projectId or orgId: CreateAuditLog: both projectId and orgId are nil");

  // A closed queue is a simple way to make enqueuing fail. The organisation is set so that the
  // event passes the earlier check; TearDown will call Close again.
  ASSERT_TRUE(queue_->Close());
  CreateAuditLogDTO dto = Event();
  dto.orgId = org_;
  auto closed = Audit()->CreateAuditLog(ctx_, dto);
  ASSERT_FALSE(closed);
  e = closed.error().As<errutil::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name(), "InternalServerError");
  EXPECT_EQ(e->Text(),
            "Failed to create audit log: CreateAuditLog(eventType=get-secret): enqueue task "
            "audit:log: queue service is closed");
}

// A missing and an empty project id must give the same error, since neither can lead to an
// organisation. The other two cases separate a project that is not there from a look-up that
// failed.
TEST_F(AuditLogTest, HandlerFailures) {
  const struct {
    std::optional<std::string> projectId;
    const char* error;
  } cases[] = {
      {std::nullopt, "missing orgId and projectId"},
      {"", "missing orgId and projectId"},
      {"unknown", "could not resolve orgId"},
      {"broken", "finding project: connection refused"},
  };
  for (const auto& c : cases) {
    CreateAuditLogDTO dto = Event();
    dto.projectId = c.projectId;
    auto handled = Handler()->HandleAuditLog(ctx_, dto);
    ASSERT_FALSE(handled) << c.error;
    EXPECT_EQ(handled.error().Text(), c.error);
  }
  EXPECT_EQ(RowCount(), 0);
}

// The raw JSON goes around the typed task, so the bad event type is met only when the worker
// decodes the payload. That happens before HandleAuditLog runs, as the "unmarshal payload" error
// shows.
TEST_F(AuditLogTest, PayloadOfAnUnknownEventFailsItsAttempts) {
  Handler()->Register(*queue_);
  StartWorker();
  // One retry instead of the usual kAuditLogMaxRetry: the task runs twice, then moves to the
  // archive with `retried` at 1.
  ASSERT_TRUE(queue_->EnqueueJSON(
      ctx_, kAuditLogTaskName,
      R"({"event":{"type":"rm-rf","metadata":{}},"actor":{"type":"user"},"orgId":")" +
          org_.String() + R"("})",
      queue::WithMaxRetry(1)));
  queue::Keys keys(prefix_);
  std::vector<std::string> archived;
  ASSERT_TRUE(Eventually([&] {
    auto items = redis::AsStrings(
        redis_->Do(ctx_, {"ZRANGE", keys.Archived(queue::kDefaultQueue), "0", "-1"}));
    // `archived` is captured by reference, so the list from the last successful poll is still
    // there for the checks after the wait.
    if (items) archived = *items;
    return archived.size() == 1;
  }));
  auto message = queue::DecodeMessage(archived[0]);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->retried, 1);
  EXPECT_EQ(message->lastError, "unmarshal payload for task audit:log: unknown event type: rm-rf");
  EXPECT_EQ(RowCount(), 0);
}

}  // namespace
}  // namespace kolvarine::auditlog
