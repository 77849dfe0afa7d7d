// The SQLCipher build itself: page encryption keyed by `pragma key`, and the
// table-valued pragma functions that table migration relies on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class SqlcipherBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes out of each other's files. Tests within one
    // process share the path, so TearDown deletes it.
    dir_ = fs::temp_directory_path() / ("sqlcipher_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "keyed.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  sqlite3* OpenKeyed(const std::string& key) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    // The key has to be set before any page is read. It is pasted between single quotes unescaped,
    // so it must not contain one. A wrong key is not noticed here but at the first read, and an
    // empty key opens the file as a plain database.
    if (!key.empty()) Exec(db, "pragma key = '" + key + "'");
    return db;
  }
  static int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // rc receives the prepare error or else the step result, so SQLITE_ROW means a row was found. No
  // row and a NULL cell both give an empty string.
  static std::string FirstText(sqlite3* db, const std::string& sql, int* rc) {
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    std::string out;
    if (*rc != SQLITE_OK) return out;
    *rc = sqlite3_step(stmt);
    if (*rc == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqlcipherBuild, KeyedFileReopensOnlyWithItsKey) {
  sqlite3* db = OpenKeyed("first passphrase");
  ASSERT_EQ(Exec(db, "create table t(a text); insert into t values('kept')"), SQLITE_OK);
  sqlite3_close(db);

  int rc = 0;
  db = OpenKeyed("first passphrase");
  EXPECT_EQ(FirstText(db, "select a from t", &rc), "kept");
  EXPECT_EQ(rc, SQLITE_ROW);
  sqlite3_close(db);

  for (const std::string key : {"wrong passphrase", ""}) {
    db = OpenKeyed(key);
    FirstText(db, "select a from t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB) << "key '" << key << "'";
    sqlite3_close(db);
  }
}

TEST_F(SqlcipherBuild, FileHoldsNoPlainText) {
  sqlite3* db = OpenKeyed("k");
  ASSERT_EQ(Exec(db, "create table secrets(a text); insert into secrets values('VISIBLE_MARKER')"), SQLITE_OK);
  sqlite3_close(db);
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  // An empty file would pass the two searches below without proving anything.
  EXPECT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("VISIBLE_MARKER"), std::string::npos);
  // An ordinary SQLite file opens with this text, so the header must be hidden as well as the
  // rows.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
}

TEST_F(SqlcipherBuild, PragmaTableInfoIsTableValued) {
  sqlite3* db = OpenKeyed("k");
  ASSERT_EQ(Exec(db, "create table t(id INTEGER, name TEXT)"), SQLITE_OK);
  int rc = 0;
  std::string type = FirstText(db,
      "SELECT p.type FROM sqlite_master m LEFT OUTER JOIN pragma_table_info(m.name) p "
      "WHERE m.type = 'table' AND m.name = 't' AND p.name = 'name'", &rc);
  EXPECT_EQ(rc, SQLITE_ROW);
  EXPECT_EQ(type, "TEXT");
  sqlite3_close(db);
}

}  // namespace
