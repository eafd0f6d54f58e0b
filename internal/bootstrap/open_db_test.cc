#include "internal/bootstrap/open_db.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/database/pg/pgtest/fixture.h"
#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::bootstrap {
namespace {

class OpenDatabaseTest : public pgtest::DatabaseTest {
 protected:
  // Each line as "LEVEL|msg|name" or "LEVEL|msg|error".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_->Lines()) {
      auto v = boost::json::parse(line).as_object();
      std::string tail = v.contains("name") ? std::string(v["name"].as_string())
                                            : std::string(v["error"].as_string());
      out.push_back(std::string(v["level"].as_string()) + "|" + std::string(v["msg"].as_string()) +
                    "|" + tail);
    }
    return out;
  }

  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<logutil::MemoryWriter> lines_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(lines_, logutil::Level::kInfo)};
};

TEST_F(OpenDatabaseTest, ReachableDatabaseLogsTheReport) {
  config::Config cfg;
  cfg.DB_CONNECTION_URI = db_->uri();
  cfg.DBReadReplicas = {{db_->uri(), ""}, {db_->uri(), ""}};
  auto db = OpenDatabase(ctx_, cfg, logger_);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_EQ((*db)->ReplicaCount(), 2u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "INFO|Database connection established|primary",
                         "INFO|Database connection established|read-replica-0",
                         "INFO|Database connection established|read-replica-1",
                     }));
  (*db)->Close();
}

TEST_F(OpenDatabaseTest, UnreachableDatabaseIsAStartUpFailure) {
  config::Config cfg;
  cfg.DB_CONNECTION_URI = "postgres://kv:s3cret-pw@127.0.0.1:1/none?connect_timeout=2";
  auto db = OpenDatabase(ctx_, cfg, logger_);
  ASSERT_FALSE(db.has_value());
  const std::string text = db.error().Text();
  EXPECT_EQ(text.rfind("primary db: pinging database: ", 0), 0u) << text;
  EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR|failed to initialize database|" + text});
  for (const std::string& line : lines_->Lines()) {
    EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kolvarine::bootstrap
