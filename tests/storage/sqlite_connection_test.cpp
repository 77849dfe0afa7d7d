// The SQLite connection: opening, keying, pragmas, transactions, backup, closing.
#include <gtest/gtest.h>

#include "storage/sqlite_command.h"
#include "storage/sqlite_connection.h"
#include "storage_fixture.h"

namespace {

using namespace SQLiteHelper;

// Exercises SQLiteConnection on real database files, comparing returned values as well as the
// exception type, text and Result code of refusals. File names come from Path, which places them
// in the fixture's scratch folder. SQL goes through Scalar or Exec, which build a command on the
// given connection, while FailureOf turns a thrown SQLiteException into a Result that can be
// compared like a value. Where a test asks what reached the file, it opens a further connection on
// the same path, sometimes while earlier ones are still open.
class SQLiteConnectionTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.File(name); }

  static SQLiteValue Scalar(SQLiteConnection& c, const std::string& sql) {
    return SQLiteCommand::Create(&c, sql)->ExecuteScalar();
  }
  static int32_t Exec(SQLiteConnection& c, const std::string& sql) {
    return SQLiteCommand::Create(&c, sql)->ExecuteNonQuery();
  }
  // OK means that the statement ran without throwing, whatever it returned. Exceptions other than
  // SQLiteException pass through and fail the test.
  static Result FailureOf(SQLiteConnection& c, const std::string& sql) {
    try {
      Scalar(c, sql);
    } catch (const SQLiteException& e) {
      return e.Result;
    }
    return Result::OK;
  }

  storage_test::ScratchFolder folder_{"sqlite_connection"};
};

TEST_F(SQLiteConnectionTest, OpeningInAMissingFolderIsCannotOpen) {
  std::string path = Path("no/such/folder/x.db");
  try {
    SQLiteConnection c(path);
    // FAIL returns from the test body, so an open that succeeds cannot slip past the checks in the
    // handler.
    FAIL() << "opened";
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::CannotOpen);
    EXPECT_EQ(std::string(e.what()), "Could not open database file: " + path + " (CannotOpen)");
  }
}

TEST_F(SQLiteConnectionTest, ConfigurationRecord) {
  EXPECT_THROW(SQLiteConnection(SQLiteConfig("")), InvalidOperationException);
  // EXPECT_THROW above proves only the type; constructing a second time gives access to the text.
  try {
    SQLiteConnection c{SQLiteConfig("")};
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "DatabasePath must be specified");
  }
  SQLiteConfig plain("/data/a.db");
  // The key is the path, an underscore and the open flags as eight hex digits. ReadOnly (1) with
  // SharedCache (0x20000) therefore gives 00020001 further down.
  EXPECT_EQ(plain.UniqueKey, "/data/a.db_00000006");
  EXPECT_EQ(plain.OpenFlags, kDefaultOpenFlags);
  EXPECT_TRUE(plain.StoreDateTimeAsTicks);
  EXPECT_TRUE(plain.StoreTimeSpanAsTicks);
  EXPECT_EQ(plain.DateTimeStringFormat, "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fff");
  SQLiteConfig full("/d/b.db", SQLiteOpenFlags::ReadOnly | SQLiteOpenFlags::SharedCache, false);
  EXPECT_EQ(full.UniqueKey, "/d/b.db_00020001");
  struct Case { const char* format; int style; };
  // The whole format string is compared, not its first letter: "oo" gets 0 although "o" gets 128.
  for (const Case& c : {Case{"o", 128}, Case{"R", 128}, Case{"r", 128}, Case{"O", 128}, Case{"oo", 0}, Case{"u", 0}}) {
    SQLiteConfig conf("/x.db", kDefaultOpenFlags, true, {}, {}, {}, {}, c.format);
    EXPECT_EQ(conf.DateTimeStyle, c.style) << c.format;
  }
}

TEST_F(SQLiteConnectionTest, PassphraseKeysTheFile) {
  {
    // The enclosing block ends this connection's life before the file is reopened, so the later
    // reads depend on keying the file anew.
    SQLiteConnection c(Path("keyed.db"), std::string(storage_test::kPassphrase));
    Exec(c, "create table t(v text)");
    Exec(c, "insert into t values('kept')");
  }
  SQLiteConnection same(Path("keyed.db"), std::string(storage_test::kPassphrase));
  EXPECT_EQ(std::get<std::string>(Scalar(same, "select v from t")), "kept");
  // Neither a wrong passphrase nor a missing one makes the constructor throw. The mismatch
  // surfaces when the first statement has to read the file.
  SQLiteConnection wrong(Path("keyed.db"), std::string("another passphrase"));
  EXPECT_EQ(FailureOf(wrong, "select v from t"), Result::NonDBFile);
  SQLiteConnection none(Path("keyed.db"));
  EXPECT_EQ(FailureOf(none, "select v from t"), Result::NonDBFile);
}

TEST_F(SQLiteConnectionTest, RawKeyMustBe32Bytes) {
  // One byte short, one byte long, and empty: an empty vector counts as a key of the wrong length,
  // not as no key.
  for (size_t size : {31u, 33u, 0u}) {
    try {
      SQLiteConnection c{SQLiteConfig(Path("raw.db"), true, std::vector<uint8_t>(size, 7), {}, {}, {})};
      FAIL() << size << " bytes accepted";
    } catch (const ArgumentException& e) {
      EXPECT_STREQ(e.what(), "Key must be 32 bytes (256-bit)");
      EXPECT_EQ(e.ParamName, "key");
    }
  }
  std::vector<uint8_t> key(32);
  // The cast keeps the low eight bits, so the bytes run 200, 237, then 274 - 256 = 18. As 37 is
  // odd, no value repeats within the 32.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 200);
  {
    SQLiteConnection c{SQLiteConfig(Path("raw.db"), true, key, {}, {}, {})};
    Exec(c, "create table t(v)");
  }
  SQLiteConnection again{SQLiteConfig(Path("raw.db"), true, key, {}, {}, {})};
  EXPECT_EQ(std::get<int64_t>(Scalar(again, "select count(*) from t")), 0);
  // A single flipped bit in the last byte must be enough to lock the file, which also shows that
  // the key is used to its full length.
  key[31] ^= 1;
  SQLiteConnection other{SQLiteConfig(Path("raw.db"), true, key, {}, {}, {})};
  EXPECT_EQ(FailureOf(other, "select count(*) from t"), Result::NonDBFile);
}

TEST_F(SQLiteConnectionTest, KeyActionsRunAroundKeying) {
  { SQLiteConnection c(Path("actions.db"), std::string("pw")); Exec(c, "create table t(v)"); }
  // Declared before the configuration because both actions capture it by reference and append to
  // it while the connection is being constructed.
  std::vector<std::string> order;
  SQLiteConfig conf(Path("actions.db"), true, std::string("pw"),
                    [&](SQLiteConnection& c) { order.push_back("pre:" + ResultName(FailureOf(c, "select * from t"))); },
                    [&](SQLiteConnection& c) { order.push_back("post:" + ResultName(FailureOf(c, "select * from t"))); },
                    {});
  SQLiteConnection c(conf);
  // The pre action queries before any key is set and is refused; that failed read must not stop
  // the keying that follows, or the post action would fail too.
  EXPECT_EQ(order, (std::vector<std::string>{"pre:NonDBFile", "post:OK"}));
}

TEST_F(SQLiteConnectionTest, QuoteDoublesApostrophes) {
  struct Case { std::optional<std::string_view> in; const char* out; };
  // Two apostrophes become four, and the enclosing pair makes six. A missing value gives the bare
  // keyword NULL, while the text "NULL" is quoted like other text.
  for (const Case& c : {Case{"it's", "'it''s'"}, Case{"", "''"}, Case{"''", "''''''"}, Case{std::nullopt, "NULL"},
                        Case{"NULL", "'NULL'"}}) {
    EXPECT_EQ(SQLiteConnection::Quote(c.in), c.out);
  }
}

TEST_F(SQLiteConnectionTest, BusyTimeoutIsPassedInWholeMilliseconds) {
  SQLiteConnection c(Path("busy.db"));
  EXPECT_EQ(std::get<int64_t>(Scalar(c, "pragma busy_timeout")), 1000);
  struct Case { double seconds; int64_t ms; };
  // Fractions of a millisecond are cut off, not rounded: 0.0015 s is 1.5 ms and becomes 1, and
  // 0.0009 s becomes 0.
  for (const Case& t : {Case{1.9, 1900}, Case{0.0015, 1}, Case{0.0009, 0}, Case{2.0, 2000}}) {
    c.SetBusyTimeout(std::chrono::duration<double>(t.seconds));
    EXPECT_EQ(std::get<int64_t>(Scalar(c, "pragma busy_timeout")), t.ms) << t.seconds;
  }
  EXPECT_EQ(c.GetBusyTimeout(), std::chrono::microseconds(2000000));
}

TEST_F(SQLiteConnectionTest, TransactionsAreSingleLevel) {
  SQLiteConnection c(Path("tx.db"));
  Exec(c, "create table t(v)");
  try {
    c.Commit();
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "Never begin a transaction");
  }
  EXPECT_TRUE(c.BeginTransaction());
  EXPECT_TRUE(c.IsInTransaction());
  // The refused second begin must leave the outer transaction open, since the insert and commit
  // below still rely on it.
  try {
    c.BeginTransaction();
    FAIL();
  } catch (const InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "Cannot begin a transaction while already in a transaction.");
  }
  Exec(c, "insert into t values(1)");
  EXPECT_TRUE(c.Commit());
  EXPECT_FALSE(c.IsInTransaction());

  c.BeginTransaction();
  Exec(c, "insert into t values(2)");
  EXPECT_TRUE(c.Rollback());
  // Only the committed row remains; the row with 2 went with the rollback.
  EXPECT_EQ(std::get<int64_t>(Scalar(c, "select count(*) from t")), 1);
  // No transaction open: "rollback" still runs, SQLite's complaint is swallowed.
  EXPECT_FALSE(c.Rollback());
}

TEST_F(SQLiteConnectionTest, FailedCommitLeavesDepthZero) {
  SQLiteConnection c(Path("fc.db"));
  c.BeginTransaction();
  Exec(c, "commit");  // ended behind the connection's back
  // SQLite has no transaction left to commit, so this throws. The connection must still drop its
  // own record of one, or the next BeginTransaction would be refused as nested.
  EXPECT_THROW(c.Commit(), SQLiteException);
  EXPECT_FALSE(c.IsInTransaction());
  EXPECT_TRUE(c.BeginTransaction());
  EXPECT_TRUE(c.Commit());
}

TEST_F(SQLiteConnectionTest, CloseUsesClose2FromVersion3007014) {
  struct Case { int32_t version; bool throwsBusy; };
  for (const Case& t : {Case{3007013, true}, Case{3007014, false}}) {
    SQLiteConnection c(Path("close.db"));
    // Copied before Close so that the statement, and in the refused case the handle itself, can
    // still be released directly.
    SQLiteBasic::DbHandle raw = c.Handle;
    // An unfinalised statement makes sqlite3_close refuse; sqlite3_close_v2 defers.
    SQLiteBasic::StmtHandle open = SQLiteBasic::Prepare2(raw, "select 1");
    c.LibVersionNumber = t.version;
    bool threw = false;
    try {
      c.Close();
    } catch (const SQLiteException& e) {
      threw = e.Result == Result::Busy;
    }
    EXPECT_EQ(threw, t.throwsBusy) << t.version;
    // Holds in both cases: even a Close that throws Busy leaves the connection reporting itself
    // closed.
    EXPECT_FALSE(c.IsOpen());
    // Must precede the close below, which would be refused again with the statement alive. After
    // sqlite3_close_v2, this finalise is what lets SQLite free the handle, so raw must not be used
    // afterwards.
    SQLiteBasic::Finalize(open);
    if (t.throwsBusy) SQLiteBasic::Close(raw);  // the refused handle is still ours to free
  }
}

TEST_F(SQLiteConnectionTest, ClosedConnectionRunsNothing) {
  SQLiteConnection c(Path("closed.db"));
  c.Close();
  c.Close();  // nothing happens the second time
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(FailureOf(c, "select 1"), Result::Misuse);
}

TEST_F(SQLiteConnectionTest, PragmasAndExtensions) {
  SQLiteConnection c(Path("wal.db"));
  c.EnableWriteAheadLogging();
  EXPECT_EQ(std::get<std::string>(Scalar(c, "pragma journal_mode")), "wal");
  c.SetTempStore();
  EXPECT_EQ(std::get<int64_t>(Scalar(c, "pragma temp_store")), 2);
  c.Vacuum();
  c.EnableLoadExtension(true);
  c.EnableLoadExtension(false);
  c.BeginTransaction();
  c.Vacuum();  // refused inside a transaction, silently
  c.Rollback();
}

TEST_F(SQLiteConnectionTest, TimeWatchMeasuresStatementsOnlyWhenEnabled) {
  SQLiteConnection c(Path("timer.db"));
  // Counting three million generated rows takes long enough to register as more than zero
  // milliseconds, without needing a table.
  const std::string slow = "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000000) "
                           "select count(*) from n";
  Scalar(c, slow);
  EXPECT_EQ(c.ElapsedMilliseconds, 0);
  c.EnableTimeWatch();
  Scalar(c, slow);
  EXPECT_GT(c.ElapsedMilliseconds, 0);
}

TEST_F(SQLiteConnectionTest, BackupCopiesThePlainDatabase) {
  SQLiteConnection c(Path("source.db"));
  Exec(c, "create table t(v)");
  Exec(c, "insert into t values('copied')");
  c.Backup(Path("copy.db"), "main");
  SQLiteConnection copy(Path("copy.db"));
  EXPECT_EQ(std::get<std::string>(Scalar(copy, "select v from t")), "copied");

  try {
    c.Backup(Path("missing/dir/copy.db"), "main");
    FAIL();
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::CannotOpen);
    EXPECT_STREQ(e.what(), "Failed to open destination database");
  }
  // The destination is fine here; it is the source schema name that does not exist.
  EXPECT_THROW(c.Backup(Path("copy2.db"), "nosuchschema"), std::runtime_error);
}

}  // namespace
