// The storage classes as scripts see them: the form of every member (call or
// field, static or not) and what the calls answer, failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "lua/bridge/lua_api.h"
#include "lua/bridge/lua_bridge.h"
#include "lua/script_runner.h"
#include "storage_fixture.h"

// Runs Lua scripts against the registered storage classes and compares in C++ what the scripts
// leave behind. The fixture installs the settings, registers the classes and opens the script
// runner before each test. The first test only walks the list from lua::ListApi(); the others each
// hand one script to Run and expect an empty text back. A script passes its results on by
// assigning names it does not declare local, which Global<T> then reads. Errors a script expects
// go through pcall, so they become values to compare instead of ending the script.
void RegisterStorageLua();

namespace {

// gtest builds a new fixture for each test, so no test sees the ScriptRunner, folder or log
// capture of another. Both bases have a Run, hence the using declaration: without it the name
// would be ambiguous in the test bodies.
class StorageLuaTest : public ::testing::Test, protected lua_test::ScriptRunner {
 protected:
  using lua_test::ScriptRunner::Run;  // not gtest's Test::Run
  // The classes are registered before the scripts open. SetUp runs once per test, so registration
  // has to bear being repeated within one process. A fatal failure here keeps gtest from running
  // the test body, so no script runs without an opened runner.
  void SetUp() override {
    storage_test::InstallSettings();
    RegisterStorageLua();
    ASSERT_TRUE(OpenScripts());
  }


  // Scripts name their files without a folder, as in 'calls.db', and the files land here. Members
  // are destroyed before base classes, so this folder goes before the ScriptRunner does; the
  // scripts that open a database close it themselves at their end.
  storage_test::ScratchFolder folder_{"storage_lua"};
  storage_test::LogCapture log_;
};

// Each member in the form scripts use it: obj:Name() for a call, obj.Name for a
// field, Host.Class.Name(...) for a static.
TEST_F(StorageLuaTest, MembersHaveTheFormScriptsUse) {
  // Field and ReadOnlyField are both properties to the bridge and differ only in whether a script
  // may assign them.
  enum Form { Call, Field, ReadOnlyField, StaticCall };
  // cls is the full name that ListApi gives, such as SQLiteHelper.SQLiteDatabase, while the
  // scripts below reach the same class as Host.SQLiteDatabase.
  struct Case {
    const char* cls;
    const char* member;
    Form form;
  } cases[] = {
      {"SQLiteHelper.SQLiteDatabase", "Create", StaticCall},
      {"SQLiteHelper.SQLiteDatabase", "HandleException", StaticCall},
      {"SQLiteHelper.SQLiteDatabase", "IsOpen", Call},
      {"SQLiteHelper.SQLiteDatabase", "Open", Call},
      {"SQLiteHelper.SQLiteDatabase", "Close", Call},
      {"SQLiteHelper.SQLiteDatabase", "Delete", Call},
      {"SQLiteHelper.SQLiteDatabase", "DatabasePath", ReadOnlyField},
      {"SQLiteHelper.SQLiteDatabase", "fileSize", ReadOnlyField},
      {"SQLiteHelper.SQLiteDatabase", "CreateCommand", Call},
      {"SQLiteHelper.SQLiteDatabase", "Execute", Call},
      {"SQLiteHelper.SQLiteDatabase", "Query", Call},
      {"SQLiteHelper.SQLiteDatabase", "QueueCommand", Call},
      {"SQLiteHelper.SQLiteDatabase", "NeedTransaction", Call},
      {"SQLiteHelper.SQLiteDatabase", "Transaction", Call},
      {"SQLiteHelper.SQLiteDatabase", "CreateTable", Call},
      {"SQLiteHelper.SQLiteDatabase", "SyncTable", Call},
      {"SQLiteHelper.SQLiteCommand", "BindNullParameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindInt32Parameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindInt64Parameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindTextParameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindRealParameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindBlobParameter", Call},
      {"SQLiteHelper.SQLiteCommand", "BindParameter", Call},
      {"SQLiteHelper.SQLiteInt32Parameter", "Create", StaticCall},
      {"SQLiteHelper.SQLiteInt32Parameter", "Value", Field},
      {"SQLiteHelper.SQLiteNullParameter", "Create", StaticCall},
      {"SQLiteHelper.SQLiteCommand", "ExecuteNonQuery", Call},
      {"SQLiteHelper.SQLiteCommand", "ExecuteScalar", Call},
      {"SQLiteHelper.SQLiteCommand", "ExecuteQuery", Call},
      {"SQLiteHelper.QueryData", "Create", StaticCall},
      {"SQLiteHelper.QueryData", "Release", Call},
      {"SQLiteHelper.QueryData", "GetData", Call},
      {"SQLiteHelper.QueryData", "Error", Field},
      {"SQLiteHelper.QueryData", "Rows", Field},
      {"SQLiteHelper.QueryData", "Names", Field},
      {"SQLiteHelper.QueryData", "Data", Field},
      {"SQLiteHelper.ColumnInfo", "New", StaticCall},
      {"SQLiteHelper.ColumnInfo", "Name", Field},
      {"SQLiteHelper.ColumnInfo", "Type", Field},
      {"SQLiteHelper.ColumnInfo", "PrimaryKey", Field},
      {"SQLiteHelper.SQLiteParameter", "Release", Call},
      {"SQLiteHelper.SQLiteParameter", "Name", Field},
      {"SQLiteHelper.SQLiteParameter", "Next", ReadOnlyField},
      {"Crypt", "CryptBytes", StaticCall},
      {"Crypt", "CryptFile", StaticCall},
      {"Crypt", "IsEncrypted", StaticCall},
      {"EncryptionHandler", "Encrypt", StaticCall},
      {"EncryptionHandler", "Decrypt", StaticCall},
      {"EncryptionHandler", "GetMD5", StaticCall},
      {"EncryptionHandler", "GetHMAC_SHA256HEX", StaticCall},
      {"EncryptionHandler", "GetHMAC_SHA256", StaticCall},
      {"EncryptionHandler", "GetHMAC_SHA1", StaticCall},
      {"Base32", "Encode", StaticCall},
      {"Base32", "Decode", StaticCall},
      {"FileHelper", "RemoveFile", StaticCall},
      {"SimpleStringDict", "GetDataDict", Call},
  };
  // Held for the whole test, because find returns pointers into it.
  auto api = lua::ListApi();
  // Looks only at the class named, not at its bases. Release is therefore listed under
  // SQLiteParameter, although a script below calls it on a SQLiteInt32Parameter. The loops go by
  // reference; with copies the returned pointer would dangle.
  auto find = [&](const std::string& cls, const std::string& member) -> const lua::ApiMember* {
    for (const auto& c : api)
      if (c.name == cls)
        for (const auto& m : c.members)
          if (m.name == member) return &m;
    return nullptr;
  };
  // ASSERT_NE returns from this lambda only, so a missing member is reported, m is not
  // dereferenced, and the loop goes on to the next member. The lambda has to return void for that
  // macro to compile.
  auto check = [&](const std::string& cls, const std::string& member, Form form) {
    const lua::ApiMember* m = find(cls, member);
    ASSERT_NE(m, nullptr) << cls << "." << member << " is not offered";
    switch (form) {
      case Call: EXPECT_TRUE(m->kind == lua::MemberKind::Method) << cls << ":" << member << "() is not a call"; break;
      case StaticCall:
        // The kind alone does not settle it: a static member can also be a field, which a script
        // would read without calling.
        EXPECT_TRUE(m->kind == lua::MemberKind::Static && !m->field) << cls << "." << member << "() is not a static call";
        break;
      case Field:
      case ReadOnlyField:
        EXPECT_TRUE(m->kind == lua::MemberKind::Property) << cls << "." << member << " is not a field";
        // Tests both directions at once: Rows is a Field and must be writable, fileSize is a
        // ReadOnlyField and must not be.
        EXPECT_EQ(m->writable, form == Field) << cls << "." << member;
        break;
    }
  };
  for (const Case& c : cases) check(c.cls, c.member, c.form);
  // Both stores offer the same members.
  for (const char* store : {"SimpleStringDict", "EncryptedStringDict"}) {
    // Whatever is put in this list is demanded of both stores. GetDataDict is asked of
    // SimpleStringDict alone, so it stands in the table above instead.
    for (const char* call : {"Serialize", "ToJson", "FromJson", "HasKey", "Get", "Set", "IsEmpty", "Remove", "Clear",
                             "ReadException", "ParseException"})
      check(store, call, Call);
    check(store, "Create", StaticCall);
    check(store, "formatVersion", ReadOnlyField);
  }
}

// Both queries answer an object with no rows, so Rows cannot tell them apart; Error and the column
// names can. Each result is read into globals before its Release.
TEST_F(StorageLuaTest, FailedQueryIsDistinguishableFromAnEmptyTable) {
  ASSERT_EQ(Run(R"lua(
    local db = Host.SQLiteDatabase.Create('lua.db')
    assert(db:Open())
    db:Execute('CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)')
    local empty = db:Query('SELECT id, v FROM t')
    emptyError, emptyRows, emptyNames = empty.Error, empty.Rows, #empty.Names
    empty:Release()
    local failed = db:Query('SELECT v FROM missing')
    failedError, failedRows, failedNames = failed.Error, failed.Rows, #failed.Names
    failed:Release()
    db:Execute("INSERT INTO t VALUES (7, 'seven'), (8, NULL)")
    local q = db:Query('SELECT id, v FROM t ORDER BY id')
    rows, firstName, cell, nullIsNil = q.Rows, q.Names[1], q.Data[2], q:GetData(1, 1) == nil
    q:Release()
    db:Close())lua"),
            "");
  EXPECT_EQ(Global<int>("emptyError"), 0);
  EXPECT_EQ(Global<int>("emptyRows"), 0);
  // A query that finds nothing still names its two columns, id and v.
  EXPECT_EQ(Global<int>("emptyNames"), 2);
  // The same number HandleException gives for a missing table in a later test.
  EXPECT_EQ(Global<int>("failedError"), 3);
  EXPECT_EQ(Global<int>("failedRows"), 0);
  EXPECT_EQ(Global<int>("failedNames"), 0);
  EXPECT_EQ(Global<int>("rows"), 2);
  EXPECT_EQ(Global<std::string>("firstName"), "id");
  // Data is one flat list, row after row, counted from 1 in scripts: 7, 'seven', 8, NULL, so
  // Data[2] is the second column of the first row.
  EXPECT_EQ(Global<std::string>("cell"), "seven");
  // GetData counts rows and columns from 0, unlike Names and Data: (1, 1) is v in the row with id
  // 8, and its NULL arrives as nil.
  EXPECT_TRUE(Global<bool>("nullIsNil"));
}

// Parameters a script makes bind by their names, each at its index, whatever
// the order; one the statement does not name is skipped. A parameter lives in
// one command's list only, and goes back to its pool with that command.
TEST_F(StorageLuaTest, ScriptMadeParametersBindByName) {
  // The parameters are bound in the order b, s, n, r, z, unused, id, unlike the statement, so
  // binding by position would put values in the wrong columns. The order of the pcall steps
  // matters too: id is first refused while insert holds it, and after ExecuteNonQuery it is
  // refused as released. Each error global stays empty if the call unexpectedly succeeds, which
  // makes the matching find below fail.
  ASSERT_EQ(Run(R"lua(
    local db = Host.SQLiteDatabase.Create('params.db')
    assert(db:Open())
    assert(db:Execute('CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT, b BLOB, z)') == 0)
    local insert = db:CreateCommand('INSERT INTO t VALUES (:id, @n, $r, :s, :b, :z)')
    local id = Host.SQLiteInt32Parameter.Create(':id', 5)
    insert:BindParameter(Host.SQLiteBlobParameter.Create(':b', '\0\1\2'))
    insert:BindParameter(Host.SQLiteTextParameter.Create(':s', 'tea'))
    insert:BindParameter(Host.SQLiteInt64Parameter.Create('@n', 1 << 40))
    insert:BindParameter(Host.SQLiteRealParameter.Create('$r', 2.5))
    insert:BindParameter(Host.SQLiteNullParameter.Create(':z'))
    insert:BindParameter(Host.SQLiteTextParameter.Create(':unused', 'x'))
    id.Value = 6
    insert:BindParameter(id)
    local other = db:CreateCommand('SELECT :id')
    local ok, err = pcall(other.BindParameter, other, id)
    sharedError = not ok and err or ''
    ok, err = pcall(id.Release, id)
    releaseError = not ok and err or ''
    inserted = insert:ExecuteNonQuery()
    ok, err = pcall(other.BindParameter, other, id)
    pooledError = not ok and err or ''
    ok, err = pcall(insert.BindParameter, insert, Host.SQLiteInt32Parameter.Create(':id', 1))
    executedError = not ok and err or ''
    other:Release()
    local q = db:Query('SELECT id, n, r, s, hex(b), typeof(z) FROM t')
    rows, gotId, gotN, gotR, gotS, gotB, gotZ = q.Rows, q:GetData(0, 0), q:GetData(0, 1), q:GetData(0, 2),
        q:GetData(0, 3), q:GetData(0, 4), q:GetData(0, 5)
    q:Release()
    local twice = db:CreateCommand('SELECT :a')
    twice:BindParameter(Host.SQLiteInt32Parameter.Create(':a', 1))
    twice:BindParameter(Host.SQLiteInt32Parameter.Create(':a', 2))
    ok, err = pcall(twice.ExecuteScalar, twice)
    conflictError = not ok and err or ''
    db:Close())lua"),
            "");
  EXPECT_EQ(Global<int>("inserted"), 1);
  EXPECT_EQ(Global<int>("rows"), 1);
  EXPECT_EQ(Global<int64_t>("gotId"), 6);  // the value set after Create
  // 1 << 40 does not fit in 32 bits, so a value narrowed on the way through the bridge would show
  // here.
  EXPECT_EQ(Global<int64_t>("gotN"), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(Global<double>("gotR"), 2.5);
  EXPECT_EQ(Global<std::string>("gotS"), "tea");
  // The blob starts with a zero byte; treating it as a C string would leave it empty. hex() turns
  // the three bytes into text that is easy to compare.
  EXPECT_EQ(Global<std::string>("gotB"), "000102");
  EXPECT_EQ(Global<std::string>("gotZ"), "null");
  EXPECT_NE(Global<std::string>("sharedError").find("already bound to a command"), std::string::npos);
  EXPECT_NE(Global<std::string>("releaseError").find("belongs to a command"), std::string::npos);
  EXPECT_NE(Global<std::string>("pooledError").find("the parameter was released"), std::string::npos);
  // Executing uses a command up: the refusal concerns insert itself, since the parameter offered
  // to it is a new one.
  EXPECT_NE(Global<std::string>("executedError").find("already executed or released"), std::string::npos);
  // Binding the second :a is accepted, as those two calls are not under pcall; the clash comes out
  // only when ExecuteScalar runs.
  EXPECT_NE(Global<std::string>("conflictError").find("Conflict binding index for SQLiteParameter"), std::string::npos)
      << Global<std::string>("conflictError");
}

// Follows one database from Create to Close, noting its state before and after each change, so
// that a call stuck on one answer fails at one of the two points.
TEST_F(StorageLuaTest, DatabaseCallsAnswerAsCalls) {
  ASSERT_EQ(Run(R"lua(
    local db = Host.SQLiteDatabase.Create('calls.db')
    path = db.DatabasePath
    openBefore = db:IsOpen()
    assert(db:Open())
    openAfter = db:IsOpen()
    db:Execute('CREATE TABLE t (id INTEGER PRIMARY KEY)')
    idleBefore = db:NeedTransaction()
    local insert = db:CreateCommand('INSERT INTO t VALUES (:id)')
    insert:BindInt32Parameter(':id', 1)
    db:QueueCommand(insert)
    pending = db:NeedTransaction()
    committed = db:Transaction()
    idleAfter = db:NeedTransaction()
    local fresh = Host.QueryData.Create()
    freshError, freshRows = fresh.Error, fresh.Rows
    fresh:Release()
    db:Close()
    closed = not db:IsOpen())lua"),
            "");
  // The script gave only 'calls.db'; DatabasePath answers the full path inside the scratch folder.
  EXPECT_EQ(Global<std::string>("path"), folder_.File("calls.db"));
  EXPECT_FALSE(Global<bool>("openBefore"));
  EXPECT_TRUE(Global<bool>("openAfter"));
  // CREATE TABLE has already run through Execute by then, which leaves nothing waiting; only
  // QueueCommand makes NeedTransaction true.
  EXPECT_FALSE(Global<bool>("idleBefore"));
  EXPECT_TRUE(Global<bool>("pending"));
  // Zero is success here, not a count: one command was queued and committed.
  EXPECT_EQ(Global<int>("committed"), 0);
  EXPECT_FALSE(Global<bool>("idleAfter"));
  EXPECT_EQ(Global<int>("freshError"), 0);
  EXPECT_EQ(Global<int>("freshRows"), 0);
  EXPECT_TRUE(Global<bool>("closed"));
}

// A command execution raises; the error text a script catches classifies as
// the failure it was.
TEST_F(StorageLuaTest, HandleExceptionClassifiesCaughtCommandErrors) {
  // The helper run puts both CreateCommand and ExecuteNonQuery under pcall, so an error from
  // either is caught. Of its two results ok is local and dropped, while the error text goes to a
  // global, so that C++ can check the very text HandleException was given.
  ASSERT_EQ(Run(R"lua(
    local db = Host.SQLiteDatabase.Create('errors.db')
    assert(db:Open())
    db:Execute('CREATE TABLE t (id INTEGER PRIMARY KEY)')
    db:Execute('INSERT INTO t VALUES (1)')
    local function run(sql)
      local ok, err = pcall(function() return db:CreateCommand(sql):ExecuteNonQuery() end)
      return ok, err
    end
    local ok
    ok, duplicate = run('INSERT INTO t VALUES (1)')
    duplicateClass = Host.SQLiteDatabase.HandleException(duplicate)
    ok, syntax = run('INSERT INTO nowhere VALUES (1)')
    syntaxClass = Host.SQLiteDatabase.HandleException(syntax)
    scriptErrorClass = Host.SQLiteDatabase.HandleException('attempt to index a nil value')
    noneClass = Host.SQLiteDatabase.HandleException(nil)
    db:Close())lua"),
            "");
  EXPECT_NE(Global<std::string>("duplicate").find("UNIQUE constraint failed: t.id (Constraint)"), std::string::npos)
      << Global<std::string>("duplicate");
  // A broken constraint has a class of its own, so a script can tell a row that already exists
  // from other failures.
  EXPECT_EQ(Global<int>("duplicateClass"), 1);
  EXPECT_NE(Global<std::string>("syntax").find("no such table: nowhere (Error)"), std::string::npos)
      << Global<std::string>("syntax");
  EXPECT_EQ(Global<int>("syntaxClass"), 3);
  // Text that did not come from SQLite gets the same class as a missing table, and so does nil
  // below: 3 does not prove that a statement failed.
  EXPECT_EQ(Global<int>("scriptErrorClass"), 3);
  EXPECT_EQ(Global<int>("noneClass"), 3);
}

TEST_F(StorageLuaTest, StoreCallsAndFields) {
  // The path 'plain.dat' resolves to, used to look at the disk behind the store's back.
  std::filesystem::path file = folder_.Path() / "plain.dat";
  ASSERT_EQ(Run(R"lua(
    local store = Host.SimpleStringDict.Create('plain.dat')
    emptyBefore = store:IsEmpty()
    version = store.formatVersion
    store:Set('a', '1')
    store:Set('b', '2')
    emptyAfter = store:IsEmpty()
    local entries = store:GetDataDict()
    a, b = entries.a, entries.b
    saved = store:Serialize()
    store:ReadException()
    afterRead = store:Get('a')
    readOnly = not pcall(function() store.formatVersion = 5 end)
    local secret = Host.EncryptedStringDict.Create('secret.dat')
    secretEmpty = secret:IsEmpty()
    secretVersion = secret.formatVersion)lua"),
            "");
  EXPECT_TRUE(Global<bool>("emptyBefore"));
  EXPECT_EQ(Global<int>("version"), 1);
  EXPECT_FALSE(Global<bool>("emptyAfter"));
  EXPECT_EQ(Global<std::string>("a"), "1");
  EXPECT_EQ(Global<std::string>("b"), "2");
  // Serialize reported success, so the missing file checked next is the work of ReadException and
  // not of a save that never happened.
  EXPECT_TRUE(Global<bool>("saved"));
  EXPECT_FALSE(std::filesystem::exists(file));  // ReadException deleted the file
  EXPECT_EQ(Global<std::string>("afterRead"), "1");  // and left memory alone
  // The assignment to formatVersion has to raise; if it were silently ignored, pcall would succeed
  // and this would be false.
  EXPECT_TRUE(Global<bool>("readOnly"));
  EXPECT_TRUE(Global<bool>("secretEmpty"));
  // No file exists for this store, so 1 is the version a new store starts with, the same as for
  // the plain one.
  EXPECT_EQ(Global<int>("secretVersion"), 1);
}

}  // namespace
