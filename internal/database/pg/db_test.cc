#include "internal/database/pg/db.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "internal/database/pg/from_config.h"
#include "internal/database/pg/pgtest/fixture.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::pg {
namespace {

using context::Context;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A loopback port where nothing listens.
constexpr char kUnreachable[] = "postgres://kv:s3cret-pw@127.0.0.1:1/none?connect_timeout=2";

class DBTest : public pgtest::DatabaseTest {
 protected:
  void SetUp() override {
    pgtest::DatabaseTest::SetUp();
    if (db_ == nullptr) return;
    host_ = testutil::Env("KV_TEST_PG_HOST");
    port_ = testutil::Env("KV_TEST_PG_PORT");
    user_ = testutil::Env("KV_TEST_PG_USER");
    password_ = testutil::Env("KV_TEST_PG_PASSWORD");
    ca_ = testutil::Env("KV_TEST_PG_TLS_CA");
    other_ca_ = testutil::Env("KV_TEST_PG_TLS_OTHER_CA");
  }

  // A URI of the test database through `host` with the given query.
  std::string Uri(std::string_view host, std::string_view query = "") const {
    std::string uri =
        fmt::format("postgres://{}:{}@{}:{}/{}", user_, password_, host, port_, db_->name());
    if (!query.empty()) uri += "?" + std::string(query);
    return uri;
  }

  // Whether the primary's connections use TLS.
  bool UsesTls(DB& db) {
    auto row =
        db.Primary().QueryRow(ctx_, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    EXPECT_TRUE(row.has_value()) << row.error().Text();
    return row.has_value() && row->Get<bool>("ssl").value_or(false);
  }

  int ConnectionsToTestDatabase() {
    auto admin = pgtest::TestDatabase::Create(admin_);  // any connection will do
    auto pool = (*admin)->NewPool(1);
    auto row = pool->QueryRow(ctx_, "SELECT count(*) AS n FROM pg_stat_activity WHERE datname = @d",
                              {{"d", db_->name()}});
    return row.has_value() ? static_cast<int>(row->Get<int64_t>("n").value_or(-1)) : -1;
  }

  Context ctx_ = Context::Background();
  std::string host_, port_, user_, password_, ca_, other_ca_;
};

TEST_F(DBTest, WithoutReplicasTheReplicaIsThePrimary) {
  Settings s;
  s.connection_uri = Uri(host_);
  auto db = NewPostgresDB(ctx_, s);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ((*db)->ReplicaCount(), 0u);
  EXPECT_EQ(&(*db)->Replica(), &(*db)->Primary());
  EXPECT_EQ((*db)->Primary().max_conns(), 10);
  // The ping on open leaves one connection behind, idle.
  EXPECT_EQ((*db)->Primary().OpenConns(), 1);
  (*db)->Close();
  EXPECT_FALSE((*db)->Primary().Exec(ctx_, "SELECT 1").has_value());
}

TEST_F(DBTest, ReplicasArePickedAtRandom) {
  Settings s;
  s.connection_uri = Uri(host_);
  s.read_replicas = {{Uri(host_), ""}, {Uri(host_), ""}};
  auto db = NewPostgresDB(ctx_, s);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ((*db)->ReplicaCount(), 2u);
  std::set<Pool*> seen;
  for (int i = 0; i < 200; ++i) seen.insert(&(*db)->Replica());
  EXPECT_EQ(seen, (std::set<Pool*>{&(*db)->ReplicaAt(0), &(*db)->ReplicaAt(1)}));
  EXPECT_FALSE(seen.contains(&(*db)->Primary()));
}

TEST_F(DBTest, OpenFailuresNameTheirPoolAndHideThePassword) {
  Settings s;
  s.connection_uri = kUnreachable;
  auto primary = NewPostgresDB(ctx_, s);
  ASSERT_FALSE(primary.has_value());
  const std::string text = primary.error().Text();
  EXPECT_EQ(text.rfind("primary db: pinging database: ", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;

  s.connection_uri = Uri(host_);
  s.read_replicas = {{Uri(host_), ""}, {kUnreachable, ""}};
  auto replica = NewPostgresDB(ctx_, s);
  ASSERT_FALSE(replica.has_value());
  EXPECT_EQ(replica.error().Text().rfind("read replica 1: pinging database: ", 0), 0u)
      << replica.error().Text();
  // What was opened before the failure is closed again.
  EXPECT_EQ(ConnectionsToTestDatabase(), 0);

  s.read_replicas = {{Uri(host_), "%%%"}};
  auto cert = NewPostgresDB(ctx_, s);
  ASSERT_FALSE(cert.has_value());
  EXPECT_EQ(cert.error().Text(),
            "read replica 0: decoding DB_ROOT_CERT base64: illegal base64 data");
}

TEST_F(DBTest, TlsSettingsAgainstTheServer) {
  // The test script always starts the server with TLS; under CI its absence fails.
  KV_REQUIRE_ENV(ca_path, "KV_TEST_PG_TLS_CA");
  const std::string ca = pgtest::Base64(ReadFile(ca_)), other = pgtest::Base64(ReadFile(other_ca_));
  struct Case {
    std::string name, uri, cert;
    bool ok, tls;
  };
  const Case cases[] = {
      {"no mode: the URI decides (libpq prefers TLS)", Uri(host_), "", true, true},
      {"disable without certificate", Uri(host_, "sslmode=disable"), "", true, false},
      {"no-verify", Uri(host_, "sslmode=no-verify"), "", true, true},
      {"certificate, no mode", Uri(host_), ca, true, true},
      {"certificate overrides disable", Uri(host_, "sslmode=disable"), ca, true, true},
      {"certificate, verify-full, matching name", Uri("localhost", "sslmode=verify-full"), ca, true,
       true},
      {"certificate, verify-full, other name", Uri("127.0.0.1", "sslmode=verify-full"), ca, false,
       false},
      {"certificate of another CA", Uri(host_, "sslmode=require"), other, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.connection_uri = c.uri;
    s.root_cert = c.cert;
    auto db = NewPostgresDB(ctx_, s);
    ASSERT_EQ(db.has_value(), c.ok) << (db ? "" : db.error().Text());
    if (!db) {
      EXPECT_EQ(db.error().Text().find(password_), std::string::npos);
      continue;
    }
    EXPECT_EQ(UsesTls(**db), c.tls);
  }

  // A replica without a certificate of its own takes the primary's.
  Settings s;
  s.connection_uri = Uri(host_);
  s.root_cert = other;
  s.read_replicas = {{Uri(host_), ca}};
  EXPECT_FALSE(NewPostgresDB(ctx_, s).has_value());
  s.root_cert = ca;
  s.read_replicas = {{Uri(host_, "sslmode=require"), ""}};
  auto db = NewPostgresDB(ctx_, s);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  s.read_replicas = {{Uri(host_, "sslmode=require"), ""}};
  s.root_cert = "";
  s.read_replicas[0].root_cert = other;
  EXPECT_FALSE(NewPostgresDB(ctx_, s).has_value());
}

TEST_F(DBTest, SeparateSettingsWhenTheUriIsEmpty) {
  config::Config cfg;
  cfg.DB_HOST = host_;
  cfg.DB_PORT = port_;
  cfg.DB_USER = user_;
  cfg.DB_PASSWORD = password_;
  cfg.DB_NAME = db_->name();
  auto db = NewPostgresDBFromConfig(ctx_, cfg);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  auto row = (*db)->Replica().QueryRow(ctx_, "SELECT current_database() AS d");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Text("d"), db_->name());

  // A value is one value: a database name holding connection options names a
  // database that does not exist, and the options do nothing.
  cfg.DB_NAME = db_->name() + " dbname=postgres";
  auto injected = NewPostgresDBFromConfig(ctx_, cfg);
  ASSERT_FALSE(injected.has_value());
  EXPECT_NE(injected.error().Text().find("does not exist"), std::string::npos)
      << injected.error().Text();
  cfg.DB_NAME = db_->name();
  cfg.DB_PASSWORD = "wrong' password=" + password_;
  EXPECT_FALSE(NewPostgresDBFromConfig(ctx_, cfg).has_value());
}

}  // namespace
}  // namespace kolvarine::pg
