#include "internal/bootstrap/db_report.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/database/pg/pgtest/fixture.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::bootstrap {
namespace {

// A loopback port where nothing listens.
constexpr char kUnreachable[] = "postgres://kv:s3cret-pw@127.0.0.1:1/none?connect_timeout=2";

class DBReportTest : public pgtest::DatabaseTest {
 protected:
  // A pool that connects only when used, so an unreachable server is not noticed
  // before the report pings it.
  std::unique_ptr<pg::Pool> LazyPool(std::string_view uri) {
    auto options = pg::BuildPoolOptions(uri, "", pg::Settings{});
    EXPECT_TRUE(options.has_value());
    return std::make_unique<pg::Pool>(std::move(*options));
  }

  // Each line as "LEVEL|msg|name|error" (error "-" when absent).
  std::vector<std::string> Print(const DBReport& report) {
    auto out = std::make_shared<logutil::MemoryWriter>();
    report.PrintReport(
        logutil::Logger(std::make_shared<logutil::JSONHandler>(out, logutil::Level::kInfo)));
    std::vector<std::string> lines;
    for (const std::string& line : out->Lines()) {
      auto v = boost::json::parse(line).as_object();
      std::string error = v.contains("error") ? std::string(v["error"].as_string()) : "-";
      lines.push_back(std::string(v["level"].as_string()) + "|" +
                      std::string(v["msg"].as_string()) + "|" + std::string(v["name"].as_string()) +
                      "|" + error);
    }
    return lines;
  }

  context::Context ctx_ = context::Context::Background();
};

TEST_F(DBReportTest, EveryPoolReachable) {
  std::vector<std::unique_ptr<pg::Pool>> replicas;
  replicas.push_back(db_->NewPool());
  replicas.push_back(db_->NewPool());
  pg::DB db(db_->NewPool(), std::move(replicas));
  DBReport report = CheckDBConnection(ctx_, db);
  EXPECT_TRUE(report.Primary.Ok);
  EXPECT_EQ(Print(report), (std::vector<std::string>{
                               "INFO|Database connection established|primary|-",
                               "INFO|Database connection established|read-replica-0|-",
                               "INFO|Database connection established|read-replica-1|-",
                           }));
  db.Close();
}

TEST_F(DBReportTest, FailuresAreNamedAndKeepTheirCause) {
  std::vector<std::unique_ptr<pg::Pool>> replicas;
  replicas.push_back(db_->NewPool());
  replicas.push_back(LazyPool(kUnreachable));
  pg::DB db(LazyPool(kUnreachable), std::move(replicas));
  DBReport report = CheckDBConnection(ctx_, db);
  ASSERT_FALSE(report.Primary.Ok);
  ASSERT_TRUE(report.Primary.Err.has_value());
  const std::string primary_error = report.Primary.Err->Text();
  EXPECT_EQ(primary_error.rfind("primary database: ", 0), 0u) << primary_error;
  EXPECT_NE(report.Primary.Err->Cause(), nullptr);
  EXPECT_EQ(primary_error.find("s3cret-pw"), std::string::npos);
  ASSERT_EQ(report.Replicas.size(), 2u);
  EXPECT_TRUE(report.Replicas[0].Ok);
  ASSERT_FALSE(report.Replicas[1].Ok);
  const std::string replica_error = report.Replicas[1].Err->Text();
  EXPECT_EQ(replica_error.rfind("read-replica-1: ", 0), 0u) << replica_error;

  EXPECT_EQ(Print(report), (std::vector<std::string>{
                               "ERROR|Database connection failed|primary|" + primary_error,
                               "INFO|Database connection established|read-replica-0|-",
                               "ERROR|Database connection failed|read-replica-1|" + replica_error,
                           }));
  db.Close();
}

}  // namespace
}  // namespace kolvarine::bootstrap
