/*
 * Creates a randomly named database through an admin connection, optionally loads the schema
 * scripts into it, and drops it when the TestDatabase is destroyed. The admin URI is kept for that
 * final drop, while pools and scripts use a second URI that differs only in the database name.
 * Failures while creating or loading come back as errors; a failure to drop is ignored.
 */
#include "internal/database/pg/pgtest/pgtest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <openssl/evp.h>

#include "internal/database/pg/settings.h"

namespace kolvarine::pgtest {
namespace {

// Returns null when no pool options can be built from the URI, so callers test the pointer before
// use.
std::unique_ptr<pg::Pool> PoolFor(const std::string& uri, int max_conns) {
  pg::Settings settings;
  settings.max_conns = max_conns;
  auto options = pg::BuildPoolOptions(uri, "", settings);
  if (!options) return nullptr;
  return std::make_unique<pg::Pool>(std::move(*options));
}

errutil::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return errutil::Fail(errutil::Errorf("cannot read {}", path));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string WithDatabase(std::string_view uri, std::string_view database) {
  std::string_view rest = uri;
  std::string_view query;
  // The query is set aside first, so that a slash in a parameter value, such as a file path, is
  // not taken for the start of the database name.
  if (size_t q = uri.find('?'); q != std::string_view::npos) {
    rest = uri.substr(0, q);
    query = uri.substr(q);
  }
  size_t scheme = rest.find("://");
  // Searching starts behind "://", whose own slashes would otherwise match.
  size_t slash = rest.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string out(slash == std::string_view::npos ? rest : rest.substr(0, slash));
  out += '/';
  out += database;
  out += query;
  return out;
}

std::string Base64(std::string_view bytes) {
  // Four characters for every started group of three bytes: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is
  // not counted in n.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string SchemaDir() { return std::string(KOLVARINE_SOURCE_DIR) + "/testdata/schema"; }

std::vector<std::string> SchemaFiles() {
  std::vector<std::string> files;
  // With an error code a missing folder yields an empty list instead of an exception, and Create
  // then reports that there are no schema files.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SchemaDir(), ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      files.push_back(entry.path().string());
    }
  }
  // Directory iteration has no fixed order. Names compare as text, so "10.sql" comes before
  // "2.sql".
  std::sort(files.begin(), files.end());
  return files;
}

errutil::Result<std::unique_ptr<TestDatabase>> TestDatabase::Create(std::string_view admin_uri,
                                                                    bool load_schema) {
  std::random_device rd;
  std::string name = "kv_test_" + std::to_string(rd()) + std::to_string(rd());
  auto admin = PoolFor(std::string(admin_uri), 1);
  if (!admin) return errutil::Fail(errutil::Err("bad admin URI"));
  auto ctx = context::Context::Background();
  // The name is ours (digits only), so it may go into the SQL text.
  auto created = admin->Exec(ctx, "CREATE DATABASE " + name);
  if (!created) return errutil::Fail(errutil::Wrap(created.error(), "creating test database"));
  // From here the object owns the database, so an early return below drops it again.
  std::unique_ptr<TestDatabase> db(
      new TestDatabase(std::string(admin_uri), name, WithDatabase(admin_uri, name)));
  if (load_schema) {
    auto files = SchemaFiles();
    if (files.empty()) return errutil::Fail(errutil::Errorf("no schema files in {}", SchemaDir()));
    for (const std::string& file : files) {
      auto sql = ReadFile(file);
      if (!sql) return errutil::Fail(sql.error());
      auto loaded = db->Exec(*sql);
      if (!loaded) return errutil::Fail(errutil::Wrapf(loaded.error(), "loading {}", file));
    }
  }
  return db;
}

// Connects through the admin URI because PostgreSQL refuses to drop the database a session is
// connected to.
TestDatabase::~TestDatabase() {
  auto admin = PoolFor(admin_uri_, 1);
  if (admin) {
    (void)admin->Exec(context::Context::Background(),
                      "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
}

std::unique_ptr<pg::Pool> TestDatabase::NewPool(int max_conns) const {
  return PoolFor(uri_, max_conns);
}

std::unique_ptr<pg::DB> TestDatabase::NewDB() const {
  return std::make_unique<pg::DB>(NewPool(), std::vector<std::unique_ptr<pg::Pool>>{});
}

// Each call has a pool of its own, so session settings and temporary tables do not carry over to
// the next script.
errutil::Status TestDatabase::Exec(std::string_view sql) const {
  auto pool = NewPool(1);
  if (!pool) return errutil::Fail(errutil::Err("bad test database URI"));
  auto ctx = context::Context::Background();
  auto conn = pool->Acquire(ctx);
  if (!conn) return errutil::Fail(conn.error());
  return conn->conn().ExecScript(ctx, sql);
}

}  // namespace kolvarine::pgtest
