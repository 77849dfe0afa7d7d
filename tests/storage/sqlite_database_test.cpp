// The database facade: opening keyed files, execution and queries with their
// error classes, transaction batching, table creation and migration.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "log_capture.h"
#include "storage/sqlite_database.h"
#include "storage_fixture.h"

namespace {

using namespace SQLiteHelper;
using storage_test::LogCapture;

// Runs each test on a freshly made database that SetUp opens and TearDown closes. Statements go in
// through Execute, or are queued as commands and run together by Transaction. Their effect is read
// back with Query, whose result has to be released. Failures show up as a small class number or
// false, plus an "[DB]" line that LogCapture picks up, so many tests check both. Tests that need
// the raw file close the database before touching it.
class SQLiteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings carry the passphrase, so they go in before the database is created and opened.
    storage_test::InstallSettings();
    db_ = SQLiteDatabase::Create("game.db");
    ASSERT_TRUE(db_->Open());
  }
  // Some tests end with the database already closed, so Close has to accept a second call.
  void TearDown() override { db_->Close(); }

  // The argument is pasted after "from", so it may carry a condition too, as in "items where id =
  // 9 and name is null". A failed query has no rows and gives -1, which keeps a missing table
  // apart from an empty one.
  int64_t Count(const std::string& table) {
    QueryData* q = db_->Query("select count(*) from " + table);
    int64_t n = q->Rows == 1 ? std::get<int64_t>(q->GetData(0, 0)) : -1;
    q->Release();
    return n;
  }
  // Gives one "name type pk" string per column, in table order. The last number is the column's
  // place in the primary key counted from 1, or 0 outside it: the second key column b reads "b
  // TEXT 2". A table that does not exist gives an empty list.
  std::vector<std::string> ColumnsOf(const std::string& table) {
    QueryData* q = db_->Query("select name || ' ' || type || ' ' || pk from pragma_table_info('" + table + "')");
    std::vector<std::string> columns;
    for (int32_t r = 0; r < q->Rows; ++r) columns.push_back(std::get<std::string>(q->GetData(r, 0)));
    q->Release();
    return columns;
  }
  // Only prepares the command: Insert(2) binds 2 and "item2". The caller still has to queue it,
  // and the items table must exist by the time the transaction runs.
  SQLiteCommand* Insert(int id) {
    SQLiteCommand* c = db_->CreateCommand("insert into items(id, name) values(:id, :name)");
    c->BindInt32Parameter(":id", id);
    c->BindTextParameter(":name", "item" + std::to_string(id));
    return c;
  }

  // Declared before db_, so it is built first and destroyed last: the folder outlasts the database
  // that lives in it.
  storage_test::ScratchFolder folder_{"sqlite_database"};
  std::shared_ptr<SQLiteDatabase> db_;
};

TEST_F(SQLiteDatabaseTest, CreateIsClosedInTheWritableFolder) {
  auto other = SQLiteDatabase::Create("other.db");
  EXPECT_EQ(other->DatabasePath, folder_.File("other.db"));
  EXPECT_FALSE(other->IsOpen());
  // A file that does not exist counts as size 0 rather than as an error; Create works out the path
  // without touching the disk.
  EXPECT_EQ(other->fileSize(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("other.db")));
}

TEST_F(SQLiteDatabaseTest, DataSurvivesCloseAndIsEnciphered) {
  ASSERT_EQ(db_->Execute("create table notes(v text)"), 0);
  ASSERT_EQ(db_->Execute("insert into notes values('PLAINTEXT_MARKER')"), 0);
  db_->Close();
  EXPECT_FALSE(db_->IsOpen());
  EXPECT_GT(db_->fileSize(), 0);
  std::ifstream in(db_->DatabasePath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("PLAINTEXT_MARKER"), std::string::npos);
  // An ordinary SQLite file starts with this text, so its absence shows that the header is
  // enciphered along with the rows.
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);

  // Reading the row back rules out the other explanation for the missing marker, that it was never
  // written.
  ASSERT_TRUE(db_->Open());
  QueryData* q = db_->Query("select v from notes");
  ASSERT_EQ(q->Rows, 1);
  EXPECT_EQ(std::get<std::string>(q->GetData(0, 0)), "PLAINTEXT_MARKER");
  q->Release();
}

// A file that cannot be opened reads as an empty string, so a match with non-empty contents also
// proves that the file exists. Binary mode keeps the bytes free of newline translation.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Contents the passphrase cannot read (another passphrase, or bytes that were
// never a database) fail the open; the file is set aside, not deleted, and the
// next open starts an empty database.
TEST_F(SQLiteDatabaseTest, UnreadableContentsAreSetAside) {
  db_->Execute("create table t(v)");
  db_->Close();
  // Taken after Close, while the settings still hold the first passphrase: a sound database that
  // becomes unreadable once the passphrase changes below.
  std::string otherPassphrase = ReadAll(db_->DatabasePath);
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"other passphrase", otherPassphrase},
      {"not a database", std::string(8192, '\x5a')},
  };
  std::string json = storage_test::SettingsJson();
  // Swaps the passphrase in place inside the JSON. The count has to match the length of
  // kPassphrase: too small would leave a tail of the old one, too large would eat into the JSON
  // after it.
  json.replace(json.find(storage_test::kPassphrase), 61, std::string(61, 'Z'));
  platform::Settings::Install(platform::Settings::FromJson(json));
  StorageSettings::Apply();
  // Each case's file is set aside beside the earlier ones, never over them.
  std::string aside = db_->DatabasePath + ".bad";
  for (const Case& c : cases) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // Open reads them. In the second round it also overwrites the empty database made by the
    // first.
    std::ofstream(db_->DatabasePath, std::ios::binary) << c.contents;
    // A new capture for each case, so that the first case's error cannot satisfy the second's
    // check.
    LogCapture log;
    EXPECT_FALSE(db_->Open()) << c.name;
    EXPECT_FALSE(db_->IsOpen()) << c.name;
    EXPECT_TRUE(log.HasError("[DB]Open database failed: file is not a database")) << c.name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files' raw bytes.
    EXPECT_TRUE(ReadAll(aside) == c.contents) << c.name;
    EXPECT_FALSE(std::filesystem::exists(db_->DatabasePath)) << c.name;
    // The failed open has moved the file away, so the same call now finds nothing there and makes
    // a new database under the new passphrase.
    ASSERT_TRUE(db_->Open()) << c.name;
    EXPECT_EQ(Count("sqlite_master"), 0) << c.name;
    db_->Close();
    // The first case lands in "game.db.bad"; that name is then taken, so the second is expected in
    // "game.db.bad.2".
    aside = db_->DatabasePath + ".bad.2";
  }
  // Checked again after the second case, to show that the earlier file was not overwritten.
  EXPECT_TRUE(ReadAll(db_->DatabasePath + ".bad") == otherPassphrase);
}

// A file cut to nothing holds no database: it is logged as the damage it is and
// set aside, and the open starts an empty database beside it.
TEST_F(SQLiteDatabaseTest, EmptyFileIsLoggedAsDamageAndSetAside) {
  db_->Close();
  std::ofstream(db_->DatabasePath, std::ios::binary | std::ios::trunc).flush();
  LogCapture log;
  // Unlike unreadable contents, this open succeeds at the first call. SQLite itself takes a 0-byte
  // file for a new database, so without the logged error the loss would go unnoticed.
  ASSERT_TRUE(db_->Open());
  EXPECT_TRUE(log.HasError("[DB]The database file " + db_->DatabasePath +
                           " is empty (0 bytes): its contents are lost; kept as " + db_->DatabasePath + ".bad"));
  EXPECT_TRUE(std::filesystem::exists(db_->DatabasePath + ".bad"));
  EXPECT_EQ(db_->Execute("create table t(v)"), 0);
  EXPECT_EQ(Count("t"), 0);
}

// A database that cannot be opened now (no free descriptor here; a permission or
// an I/O error elsewhere) is the player's data: the open fails, the file stays.
TEST_F(SQLiteDatabaseTest, UnopenableFileIsKept) {
  ASSERT_EQ(db_->Execute("create table t(v)"), 0);
  ASSERT_EQ(db_->Execute("insert into t values('kept')"), 0);
  db_->Close();
  std::string before = ReadAll(db_->DatabasePath);
  LogCapture log;
  bool opened;
  {
    // The inner scope gives the descriptors back before the checks below, which need to open files
    // themselves. The result is kept in a variable so that it can be checked outside.
    storage_test::NoFreeFileDescriptors exhausted;
    opened = db_->Open();
  }
  EXPECT_FALSE(opened);
  EXPECT_FALSE(db_->IsOpen());
  EXPECT_TRUE(log.HasError("[DB]Open database failed: Could not open database file: " + db_->DatabasePath +
                           " (CannotOpen)"));
  EXPECT_TRUE(ReadAll(db_->DatabasePath) == before) << "the database file changed";
  EXPECT_FALSE(std::filesystem::exists(db_->DatabasePath + ".bad"));
  // The same file opens once descriptors are free again, with its row still there.
  ASSERT_TRUE(db_->Open());
  EXPECT_EQ(Count("t"), 1);
}

TEST_F(SQLiteDatabaseTest, FailedOpenLogsAndLeavesItClosed) {
  auto lost = SQLiteDatabase::Create("missing/folder/x.db");
  LogCapture log;
  EXPECT_FALSE(lost->Open());
  EXPECT_FALSE(lost->IsOpen());
  EXPECT_TRUE(log.HasError("[DB]Open database failed: Could not open database file: " + lost->DatabasePath +
                           " (CannotOpen)"));
  // On a database that is not open, calls answer class 3 instead of throwing. Even an empty
  // transaction does, though it gives 0 on an open one.
  EXPECT_EQ(lost->Execute("select 1"), 3);
  EXPECT_EQ(lost->Transaction(), 3);
}

TEST_F(SQLiteDatabaseTest, ExecuteClassifiesFailures) {
  LogCapture log;
  EXPECT_EQ(db_->Execute("create table t(id integer primary key)"), 0);
  EXPECT_EQ(db_->Execute("insert into t values(1)"), 0);
  EXPECT_EQ(db_->Execute("insert into t values(1)"), 1);  // Constraint
  EXPECT_EQ(db_->Execute("not sql at all"), 3);
  EXPECT_TRUE(log.HasError("[DB]Execute command failed: near \"not\": syntax error"));
  // Drops the earlier errors, so that the count below covers the select alone.
  log.Clear();
  // A SELECT answering a row fails as Row, which classifies as 0.
  EXPECT_EQ(db_->Execute("select 1"), 0);
  // The return value of 0 does not mean silence here: the failure is still logged, exactly once.
  ASSERT_EQ(log.Lines().size(), 1u);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(log.Lines()[0].second.rfind("[DB]Execute command failed: ", 0), 0u);
}

TEST_F(SQLiteDatabaseTest, QueryOfBadSqlHasErrorAndNothingElse) {
  LogCapture log;
  // A failed query still returns a result object, never null here, and it has to be released like
  // any other.
  QueryData* q = db_->Query("select from nowhere");
  EXPECT_EQ(q->Error, 3);
  EXPECT_EQ(q->Rows, 0);
  EXPECT_TRUE(q->Names.empty());
  EXPECT_TRUE(log.HasError("[DB]Query command failed: near \"from\": syntax error"));
  q->Release();
}

// Class 0 is no failure, 1 covers values or calls the statement cannot accept, and 2 covers
// conditions such as Busy, Locked or NoMem. Class 3 takes the rest, including a code outside the
// enumeration (77), an exception of another type and a null one.
TEST_F(SQLiteDatabaseTest, HandleExceptionClasses) {
  struct Case { Result r; int32_t cls; };
  const Case cases[] = {
      {Result::OK, 0}, {Result::Row, 0}, {Result::Done, 0}, {Result::TooBig, 1}, {Result::Constraint, 1},
      {Result::Mismatch, 1}, {Result::Misuse, 1}, {Result::Range, 1}, {Result::Abort, 2}, {Result::Busy, 2},
      {Result::Locked, 2}, {Result::NoMem, 2}, {Result::Interrupt, 2}, {Result::Full, 2}, {Result::Error, 3},
      {Result::Corrupt, 3}, {Result::CannotOpen, 3}, {Result::NonDBFile, 3}, {Result::Warning, 3},
      {static_cast<Result>(77), 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SQLiteDatabase::HandleException(SQLiteException::Create(c.r, "m")), c.cls) << ResultName(c.r);
  EXPECT_EQ(SQLiteDatabase::HandleException(std::runtime_error("other")), 3);
  EXPECT_EQ(SQLiteDatabase::HandleException(nullptr), 3);
}

TEST_F(SQLiteDatabaseTest, EmptyTransactionCommits) {
  EXPECT_FALSE(db_->NeedTransaction());
  EXPECT_EQ(db_->Transaction(), 0);
  EXPECT_FALSE(db_->Connection->IsInTransaction());
}

TEST_F(SQLiteDatabaseTest, TransactionRunsQueuedCommandsInOrder) {
  db_->Execute("create table items(id integer primary key, name text)");
  for (int id = 1; id <= 3; ++id) db_->QueueCommand(Insert(id));
  // Order matters to the result: run before Insert(3), this update would match no row and the name
  // would end up as "item3".
  SQLiteCommand* rename = db_->CreateCommand("update items set name = 'last' where id = 3");
  db_->QueueCommand(rename);
  EXPECT_TRUE(db_->NeedTransaction());
  EXPECT_EQ(db_->Transaction(), 0);
  EXPECT_FALSE(db_->NeedTransaction());
  EXPECT_EQ(Count("items"), 3);
  QueryData* q = db_->Query("select name from items where id = 3");
  EXPECT_EQ(std::get<std::string>(q->GetData(0, 0)), "last");
  q->Release();
}

TEST_F(SQLiteDatabaseTest, FailedTransactionRollsBackAndEmptiesTheQueue) {
  db_->Execute("create table items(id integer primary key, name text)");
  db_->QueueCommand(Insert(1));
  db_->QueueCommand(Insert(1));  // constraint failure
  db_->QueueCommand(Insert(2));  // never runs
  LogCapture log;
  // The first insert succeeds, the second breaks the key and gives class 1, and the rollback then
  // takes the first row away too, which is why the count below is 0.
  EXPECT_EQ(db_->Transaction(), 1);
  EXPECT_FALSE(db_->NeedTransaction());
  EXPECT_EQ(Count("items"), 0);
  EXPECT_TRUE(log.HasError("[DB]Transaction failed: UNIQUE constraint failed: items.id"));
  // Every command ever made is idle again: the failed one, the skipped one, the rest.
  EXPECT_EQ(static_cast<size_t>(SQLiteCommand::Pool.IdleCount()), SQLiteCommand::Pool.MadeCount());
}

TEST_F(SQLiteDatabaseTest, CommandsOfOneTextInARunKeepNoBindingsOfTheOneBefore) {
  db_->Execute("create table items(id integer primary key, name text)");
  const std::string insert = "insert into items(id, name) values(:id, :name)";
  db_->QueueCommand(Insert(1));
  SQLiteCommand* idOnly = db_->CreateCommand(insert);  // :name left unbound: NULL, not "item1"
  idOnly->BindInt32Parameter(":id", 2);
  db_->QueueCommand(idOnly);
  db_->QueueCommand(Insert(3));
  // A different text between the inserts ends the run, so the next insert starts a new one. It
  // changes row 1 only, hence "item1!".
  db_->QueueCommand(db_->CreateCommand("update items set name = name || '!' where id = 1"));
  db_->QueueCommand(Insert(4));  // the insert again after another text
  // Values have to follow their names, not the order of the bind calls; otherwise "five" would
  // land in the id.
  SQLiteCommand* nameFirst = db_->CreateCommand(insert);  // bound in the other order
  nameFirst->BindTextParameter(":name", "five");
  nameFirst->BindInt32Parameter(":id", 5);
  db_->QueueCommand(nameFirst);
  ASSERT_EQ(db_->Transaction(), 0);
  // ifnull turns NULL into text, because std::get<std::string> would throw on a null value. A
  // binding left over from the first command would show as "2=item1".
  QueryData* q = db_->Query("select id, ifnull(name, 'NULL') from items order by id");
  std::vector<std::string> rows;
  for (int32_t r = 0; r < q->Rows; ++r)
    rows.push_back(std::to_string(std::get<int64_t>(q->GetData(r, 0))) + "=" + std::get<std::string>(q->GetData(r, 1)));
  q->Release();
  EXPECT_EQ(rows, (std::vector<std::string>{"1=item1!", "2=NULL", "3=item3", "4=item4", "5=five"}));
}

// Pooled commands carry their slots from one use to the next: over batches
// that hand every kind of value to every command in turn, each row reads what
// its own command bound, never a value (or a text's buffer) left from before.
TEST_F(SQLiteDatabaseTest, ReusedCommandsBindEachKindOfValueAfterAnyOther) {
  // Column v has no declared type, so SQLite stores a value in the kind it was bound as. A TEXT
  // column would turn -7 into '-7' and hide a wrong bind.
  db_->Execute("create table vals(id integer primary key, v)");
  const std::string longText(40, 'x');  // held outside the string object
  struct Kind {
    // The second argument is the long text, which only the first kind uses; the others ignore it.
    void (*bind)(SQLiteCommand*, const std::string&);
    std::string expected;
  };
  // The values are picked to expose wrong handling: 1 << 40 would read 0 if cut to 32 bits, the
  // blob ends in a zero byte that a text-style length would lose, and an absent text or blob must
  // be stored as NULL.
  const std::vector<Kind> kinds = {
      {[](SQLiteCommand* c, const std::string& t) { c->BindTextParameter(":v", t); }, "text:'" + longText + "'"},
      {[](SQLiteCommand* c, const std::string&) { c->BindInt64Parameter(":v", int64_t{1} << 40); },
       "integer:1099511627776"},
      {[](SQLiteCommand* c, const std::string&) { c->BindInt32Parameter(":v", -7); }, "integer:-7"},
      {[](SQLiteCommand* c, const std::string&) { c->BindRealParameter(":v", 2.5); }, "real:2.5"},
      {[](SQLiteCommand* c, const std::string&) { c->BindTextParameter(":v", std::nullopt); }, "null:NULL"},
      {[](SQLiteCommand* c, const std::string&) { c->BindBlobParameter(":v", std::vector<uint8_t>{0xAB, 0}); },
       "blob:X'AB00'"},
      {[](SQLiteCommand* c, const std::string&) { c->BindBlobParameter(":v", std::nullopt); }, "null:NULL"},
      {[](SQLiteCommand* c, const std::string&) { c->BindParameter(SQLiteTextParameter::Create(":v", "script")); },
       "text:'script'"},
      {[](SQLiteCommand* c, const std::string&) { c->BindNullParameter(":v"); }, "null:NULL"},
  };
  for (size_t batch = 0; batch < kinds.size(); ++batch) {
    std::vector<std::string> expected;
    for (size_t i = 0; i < kinds.size(); ++i) {
      // Shifts the kinds by one row per batch. In batch 1, row 0 takes the 64-bit integer and row
      // 8 wraps round to the long text; over the nine batches each row gets each kind once.
      const Kind& kind = kinds[(i + batch) % kinds.size()];
      SQLiteCommand* c = db_->CreateCommand("insert into vals(id, v) values(:id, :v)");
      c->BindInt32Parameter(":id", static_cast<int32_t>(i));
      kind.bind(c, longText);
      db_->QueueCommand(c);
      expected.push_back(kind.expected);
    }
    ASSERT_EQ(db_->Transaction(), 0) << batch;
    QueryData* q = db_->Query("select typeof(v) || ':' || quote(v) from vals order by id");
    std::vector<std::string> rows;
    for (int32_t r = 0; r < q->Rows; ++r) rows.push_back(std::get<std::string>(q->GetData(r, 0)));
    q->Release();
    EXPECT_EQ(rows, expected) << batch;
    // The next batch uses ids 0 to 8 again, which would break the primary key if these rows
    // stayed.
    ASSERT_EQ(db_->Execute("delete from vals"), 0);
  }
}

// In a run of one text, whatever the next command does not bind at the
// statement's own indices reads NULL, not the command before's value: a name the
// text lacks does not count, and past 64 parameters the same holds.
TEST_F(SQLiteDatabaseTest, CommandsOfOneTextInARunLeaveWhatTheyDoNotBindNull) {
  db_->Execute("create table items(id integer primary key, name text)");
  // coalesce returns its first argument that is not NULL, so one value left anywhere in :p2 to
  // :p70 shows up as the row's name. After the full first command, a second that binds only :p70
  // must read "last"; a stale :p2 would give "v2".
  std::string wide = "insert into items(id, name) values(:p1, coalesce(";
  for (int i = 2; i <= 70; ++i) wide += (i > 2 ? ", :p" : ":p") + std::to_string(i);
  wide += "))";
  struct Bind {
    std::string name;
    std::optional<std::string> text;  // none: bound as the row's id
  };
  struct Case {
    std::string sql;
    std::vector<Bind> first, second;
    std::optional<std::string> expected;  // the second row's name, none for NULL
  };
  std::vector<Bind> allWide = {{":p1", std::nullopt}};
  for (int i = 2; i <= 70; ++i) allWide.push_back({":p" + std::to_string(i), "v" + std::to_string(i)});
  const std::string narrow = "insert into items(id, name) values(:id, :name)";
  // In the first two cases the second command makes as many bind calls as the first, but one name
  // is not in the text, so counting calls would miss that :name is unset. The third binds
  // everything in another order and must not lose a value.
  const std::vector<Case> cases = {
      {narrow, {{":id", {}}, {":name", "first"}}, {{":id", {}}, {":nosuch", "x"}}, std::nullopt},
      {narrow, {{":id", {}}, {":name", "first"}}, {{":nosuch", "x"}, {":id", {}}}, std::nullopt},
      {narrow, {{":name", "first"}, {":id", {}}}, {{":id", {}}, {":name", "second"}}, "second"},
      {wide, allWide, {{":p1", {}}}, std::nullopt},
      {wide, allWide, {{":p1", {}}, {":p70", "last"}}, "last"},
  };
  int id = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    for (const auto* binds : {&cases[c].first, &cases[c].second}) {
      SQLiteCommand* command = db_->CreateCommand(cases[c].sql);
      // Counts on across the cases because the rows are never deleted. After the inner loop it
      // holds the second command's id, so case 0 reads row 2 and case 1 reads row 4.
      ++id;
      for (const Bind& b : *binds) {
        if (b.text) {
          command->BindTextParameter(b.name, b.text);
        } else {
          command->BindInt32Parameter(b.name, id);
        }
      }
      db_->QueueCommand(command);
    }
    ASSERT_EQ(db_->Transaction(), 0) << c;
    QueryData* q = db_->Query("select name from items where id = " + std::to_string(id));
    ASSERT_EQ(q->Rows, 1) << c;
    // A default SQLiteValue stands for NULL, which keeps a missing name apart from an empty text.
    const SQLiteValue expected = cases[c].expected ? SQLiteValue(*cases[c].expected) : SQLiteValue();
    EXPECT_EQ(q->GetData(0, 0), expected) << c;
    q->Release();
  }
}

TEST_F(SQLiteDatabaseTest, ConflictInARunFailsTheTransactionAndLeavesTheStatementFresh) {
  db_->Execute("create table items(id integer primary key, name text)");
  db_->QueueCommand(Insert(1));
  SQLiteCommand* twice = Insert(2);
  // Insert has already bound :id to 2. The second bind call itself is accepted; the conflict
  // surfaces only when the transaction runs the command.
  twice->BindInt32Parameter(":id", 3);
  db_->QueueCommand(twice);
  db_->QueueCommand(Insert(4));  // never runs
  LogCapture log;
  EXPECT_EQ(db_->Transaction(), 1);
  EXPECT_TRUE(log.HasError("[DB]Transaction failed: Conflict binding index for SQLiteParameter"));
  EXPECT_EQ(Count("items"), 0);
  // The next run of the same text starts with no bindings left from the first.
  SQLiteCommand* idOnly = db_->CreateCommand("insert into items(id, name) values(:id, :name)");
  idOnly->BindInt32Parameter(":id", 9);
  db_->QueueCommand(idOnly);
  ASSERT_EQ(db_->Transaction(), 0);
  // A name left from the failed batch, such as "item1", would make this count 0.
  EXPECT_EQ(Count("items where id = 9 and name is null"), 1);
  EXPECT_EQ(static_cast<size_t>(SQLiteCommand::Pool.IdleCount()), SQLiteCommand::Pool.MadeCount());
}

TEST_F(SQLiteDatabaseTest, FailedRollbackIsReportedAsItself) {
  db_->Execute("create table items(id integer primary key, name text)");
  db_->QueueCommand(db_->CreateCommand("commit"));  // ends the transaction early
  // Runs after the commit and so outside any transaction. The next insert fails on the same key,
  // and the rollback it sets off finds nothing to roll back.
  db_->QueueCommand(Insert(1));
  db_->QueueCommand(Insert(1));
  LogCapture log;
  // The failed rollback decides the answer: 3, not the 1 that the broken constraint would give by
  // itself.
  EXPECT_EQ(db_->Transaction(), 3);
  EXPECT_TRUE(log.HasError("[DB]Transaction failed: Failed to rollback transaction"));
}

TEST_F(SQLiteDatabaseTest, CreateTableBuildsTheStatement) {
  ASSERT_TRUE(db_->CreateTable("t", {{"id", "INTEGER", true}, {"name", "TEXT", false}}));
  QueryData* q = db_->Query("select sql from sqlite_master where name = 't'");
  // SQLite drops IF NOT EXISTS from the text it stores; the rest is as the facade wrote it, with
  // names unquoted and the key as a clause of its own.
  EXPECT_EQ(std::get<std::string>(q->GetData(0, 0)), "CREATE TABLE t (id INTEGER NOT NULL, name TEXT, PRIMARY KEY (id))");
  q->Release();
  ASSERT_TRUE(db_->CreateTable("pair", {{"a", "TEXT", true}, {"b", "TEXT", true}, {"c", "REAL", false}}));
  EXPECT_EQ(ColumnsOf("pair"), (std::vector<std::string>{"a TEXT 1", "b TEXT 2", "c REAL 0"}));
  // True means that a table of this name exists, not that it has these columns; SyncTable is the
  // call that compares them.
  EXPECT_TRUE(db_->CreateTable("t", {{"other", "TEXT", false}}));  // IF NOT EXISTS: left alone
  // Names go into the SQL unquoted, so the space makes a syntax error, which comes back as false.
  EXPECT_FALSE(db_->CreateTable("bad table", {{"x", "TEXT", false}}));
}

TEST_F(SQLiteDatabaseTest, SyncTableOnlyAddsColumns) {
  const std::vector<ColumnInfo> base = {{"id", "INTEGER", true}, {"name", "TEXT", false}};
  ASSERT_TRUE(db_->SyncTable("hero", base));  // missing: created
  EXPECT_EQ(ColumnsOf("hero"), (std::vector<std::string>{"id INTEGER 1", "name TEXT 0"}));
  EXPECT_TRUE(db_->SyncTable("hero", base));
  EXPECT_TRUE(db_->SyncTable("hero", {{"id", "integer", true}, {"name", "text", false}}));  // case of types ignored

  std::vector<ColumnInfo> grown = base;
  grown.emplace_back("level", "INTEGER", false);
  ASSERT_TRUE(db_->SyncTable("hero", grown));
  EXPECT_EQ(ColumnsOf("hero"), (std::vector<std::string>{"id INTEGER 1", "name TEXT 0", "level INTEGER 0"}));

  struct Case {
    std::vector<ColumnInfo> columns;
    std::string log;
  };
  // All five run against the table as grown above, so a case that is not about a lost column has
  // to list level too. Column names are compared with their case, so "Id" counts as id removed,
  // whereas types are not. The last case gets as far as SQLite, which refuses to add a UNIQUE
  // column.
  const Case failures[] = {
      {{{"id", "INTEGER", true}, {"level", "INTEGER", false}}, "[DB]Sync failed: column [name] has removed from DB [hero]"},
      {{{"Id", "INTEGER", true}, {"name", "TEXT", false}, {"level", "INTEGER", false}},
       "[DB]Sync failed: column [id] has removed from DB [hero]"},
      {{{"id", "INTEGER", true}, {"name", "BLOB", false}, {"level", "INTEGER", false}},
       "[DB]Sync failed: column [name] has changed from [TEXT] to [BLOB] in DB [hero]"},
      {{{"id", "INTEGER", true}, {"name", "TEXT", false}, {"level", "INTEGER", false}, {"guild", "TEXT", true}},
       "[DB]Sync failed: new column [guild] should not be primary in DB [hero]"},
      {{{"id", "INTEGER", true}, {"name", "TEXT", false}, {"level", "INTEGER", false}, {"rank", "TEXT UNIQUE", false}},
       "[DB]Sync failed: add column [rank] with type [TEXT UNIQUE] failed in DB [hero]"},
  };
  for (const Case& c : failures) {
    LogCapture log;
    EXPECT_FALSE(db_->SyncTable("hero", c.columns)) << c.log;
    EXPECT_TRUE(log.HasError(c.log)) << c.log;
  }
  // None of the refused calls may leave a partial change behind.
  EXPECT_EQ(ColumnsOf("hero"), (std::vector<std::string>{"id INTEGER 1", "name TEXT 0", "level INTEGER 0"}));
}

TEST_F(SQLiteDatabaseTest, DeleteRemovesTheClosedFile) {
  db_->Execute("create table t(v)");
  db_->Close();
  ASSERT_GT(db_->fileSize(), 0);
  db_->Delete();
  EXPECT_EQ(db_->fileSize(), 0);
  EXPECT_FALSE(std::filesystem::exists(db_->DatabasePath));
  // The same object can be used again after Delete; opening it makes the file anew, without table
  // t.
  ASSERT_TRUE(db_->Open());  // a fresh, empty database
  EXPECT_EQ(Count("sqlite_master"), 0);
}

TEST_F(SQLiteDatabaseTest, TestModeTimesStatements) {
  db_->Close();
  SQLiteDatabase::TestMode = true;
  ASSERT_TRUE(db_->Open());
  // Cleared before the query runs, yet the query is still timed: the connection takes the mode
  // over when it opens, which is why the test closes and reopens first.
  SQLiteDatabase::TestMode = false;
  // Counting through two million recursive rows takes long enough to register; a quick statement
  // could round down to 0 milliseconds.
  QueryData* q = db_->Query(
      "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000000) select count(*) from n");
  q->Release();
  EXPECT_GT(db_->Connection->ElapsedMilliseconds, 0);
}

}  // namespace
