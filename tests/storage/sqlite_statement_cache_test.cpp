// The connection's statement cache: a statement run again is reused without the
// previous bindings, follows schema changes, survives failures and is finalised
// before the handle closes.
#include <gtest/gtest.h>

#include "storage/sqlite_command.h"
#include "storage/sqlite_connection.h"
#include "storage_fixture.h"

namespace {

using namespace SQLiteHelper;

class SQLiteStatementCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_unique<SQLiteConnection>(folder_.File("cache.db"));
    Exec("create table t(id integer primary key, a, b)");
  }
  SQLiteCommand* Command(const std::string& sql) { return SQLiteCommand::Create(connection_.get(), sql); }
  int32_t Exec(const std::string& sql) { return Command(sql)->ExecuteNonQuery(); }
  SQLiteValue Scalar(const std::string& sql) { return Command(sql)->ExecuteScalar(); }
  static std::string MessageOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const SQLiteException& e) {
      return e.what();
    }
    return "";
  }

  storage_test::ScratchFolder folder_{"sqlite_statement_cache"};
  std::unique_ptr<SQLiteConnection> connection_;
};

constexpr const char* kInsert = "insert into t(id, a, b) values(:id, :a, :b)";

TEST_F(SQLiteStatementCacheTest, ReusedStatementKeepsNoBindingsOfTheLastRun) {
  SQLiteCommand* first = Command(kInsert);
  first->BindInt32Parameter(":id", 1);
  first->BindTextParameter(":a", "one");
  first->BindInt32Parameter(":b", 11);
  first->ExecuteNonQuery();
  size_t kept = connection_->Statements.Size();
  SQLiteCommand* second = Command(kInsert);  // :a and :b left unbound: NULL, not "one" and 11
  second->BindInt32Parameter(":id", 2);
  second->ExecuteNonQuery();
  EXPECT_EQ(connection_->Statements.Size(), kept);  // the same statement served both
  EXPECT_EQ(Scalar("select count(*) from t where id = 2 and a is null and b is null"), SQLiteValue(int64_t{1}));
  EXPECT_EQ(Scalar("select a from t where id = 1"), SQLiteValue(std::string("one")));
}

TEST_F(SQLiteStatementCacheTest, KeptStatementFollowsSchemaChanges) {
  const std::string select = "select * from t";
  Exec("insert into t(id, a, b) values(1, 'x', 'y')");
  QueryData* before = Command(select)->ExecuteQuery();
  EXPECT_EQ(before->Names.size(), 3u);
  before->Release();
  // Changed on this connection and behind its back, through another one.
  Exec("alter table t add column c");
  {
    SQLiteConnection other(folder_.File("cache.db"));
    SQLiteCommand::Create(&other, "update t set c = 'z'")->ExecuteNonQuery();
    SQLiteCommand::Create(&other, "alter table t add column d default 4")->ExecuteNonQuery();
  }
  QueryData* after = Command(select)->ExecuteQuery();
  ASSERT_EQ(after->Names, (std::vector<std::string>{"id", "a", "b", "c", "d"}));
  ASSERT_EQ(after->Rows, 1);
  EXPECT_EQ(after->GetData(0, 3), SQLiteValue(std::string("z")));
  EXPECT_EQ(after->GetData(0, 4), SQLiteValue(int64_t{4}));
  after->Release();
  // A table that went away fails like a statement prepared afresh, and works again once back.
  Exec("drop table t");
  EXPECT_EQ(MessageOf([&] { Command(select)->ExecuteQuery(); }), "no such table: t");
  Exec("create table t(only)");
  QueryData* recreated = Command(select)->ExecuteQuery();
  EXPECT_EQ(recreated->Names, (std::vector<std::string>{"only"}));
  recreated->Release();
}

TEST_F(SQLiteStatementCacheTest, KeptStatementBindsByNameAsAFreshOne) {
  // Every prefix, a name used twice, a nameless parameter, a name the text lacks
  // and an empty name: the first run binds through a fresh statement, the second
  // through the kept one, and both must store the same row.
  const std::string insert = "insert into t(id, a, b) values(:id, @a || $b || ?, :id * 10)";
  auto run = [&](int32_t id) {
    SQLiteCommand* c = Command(insert);
    c->BindInt32Parameter(":id", id);
    c->BindTextParameter("@a", "x");
    c->BindTextParameter("$b", "y");
    c->BindTextParameter(":absent", "never");
    c->BindTextParameter("", "nameless");
    return c->ExecuteNonQuery();
  };
  EXPECT_EQ(run(1), 1);
  size_t kept = connection_->Statements.Size();
  EXPECT_EQ(run(2), 1);
  EXPECT_EQ(connection_->Statements.Size(), kept);
  // The nameless parameter is never bound by name: NULL, so the concatenation is NULL.
  EXPECT_EQ(Scalar("select count(*) from t where a is null and b = id * 10"), SQLiteValue(int64_t{2}));
  EXPECT_EQ(Scalar("select group_concat(id) from t"), SQLiteValue(std::string("1,2")));
}

TEST_F(SQLiteStatementCacheTest, StatementThatFailedIsNotReusedInItsFailedState) {
  const std::string insert = "insert into t(id, a) values(:id, :a)";
  auto run = [&](int32_t id) {
    SQLiteCommand* c = Command(insert);
    c->BindInt32Parameter(":id", id);
    c->BindTextParameter(":a", "v" + std::to_string(id));
    return c->ExecuteNonQuery();
  };
  EXPECT_EQ(run(1), 1);
  EXPECT_EQ(MessageOf([&] { run(1); }), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(run(2), 1);
  // Inside a transaction too: the failure leaves no statement holding the transaction open.
  connection_->BeginTransaction();
  EXPECT_EQ(MessageOf([&] { run(2); }), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(run(3), 1);
  EXPECT_TRUE(connection_->Commit());
  EXPECT_EQ(Scalar("select group_concat(a) from t"), SQLiteValue(std::string("v1,v2,v3")));
}

TEST_F(SQLiteStatementCacheTest, StatementsAreResetSoNoneHoldsALock) {
  // A scalar read stops after its first row; a kept statement left at that row would
  // keep a read transaction open, and vacuum refuses to run while one is.
  Exec("insert into t(id) values(1), (2), (3)");
  EXPECT_EQ(Scalar("select id from t order by id"), SQLiteValue(int64_t{1}));
  EXPECT_NO_THROW(Exec("vacuum"));
}

TEST_F(SQLiteStatementCacheTest, LeastRecentlyUsedStatementMakesRoom) {
  const size_t capacity = SQLiteStatementCache::kCapacity;
  for (size_t i = 0; i <= capacity; ++i) Scalar("select " + std::to_string(i));
  EXPECT_EQ(connection_->Statements.Size(), capacity);
  for (size_t i = 0; i <= capacity; ++i)
    EXPECT_EQ(Scalar("select " + std::to_string(i)), SQLiteValue(static_cast<int64_t>(i)));
  EXPECT_EQ(connection_->Statements.Size(), capacity);
}

TEST_F(SQLiteStatementCacheTest, KeyPragmaIsNotKept) {
  SQLiteConnection keyed(folder_.File("keyed.db"), std::string("a passphrase"));
  EXPECT_EQ(keyed.Statements.Size(), 0u);
  SQLiteCommand::Create(&keyed, "create table k(x)")->ExecuteNonQuery();
  EXPECT_EQ(keyed.Statements.Size(), 1u);
}

TEST_F(SQLiteStatementCacheTest, CloseFinalisesKeptStatements) {
  Exec("insert into t(id) values(1)");
  Scalar("select count(*) from t");
  ASSERT_GT(connection_->Statements.Size(), 0u);
  // sqlite3_close (unlike sqlite3_close_v2) refuses with Busy while any statement is left.
  connection_->LibVersionNumber = SQLiteConnection::kFirstVersionWithClose2 - 1;
  EXPECT_NO_THROW(connection_->Close());
  EXPECT_FALSE(connection_->IsOpen());
  EXPECT_EQ(connection_->Statements.Size(), 0u);
  // The file is free: it can be deleted and a new database made in its place.
  std::filesystem::remove(folder_.File("cache.db"));
  SQLiteConnection again(folder_.File("cache.db"));
  EXPECT_EQ(SQLiteCommand::Create(&again, "select count(*) from sqlite_master")->ExecuteScalar(), SQLiteValue(int64_t{0}));
}

}  // namespace
