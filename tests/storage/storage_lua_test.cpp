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

// Declared at global scope on purpose: inside the unnamed namespace below it would name a
// different function, local to this file.
void RegisterStorageLua();

namespace {

// Both bases have a Run, so the using-declaration picks the script one. The runner is a protected
// base, which still lets test bodies, being derived classes, use it directly.
class StorageLuaTest : public ::testing::Test, protected lua_test::ScriptRunner {
 protected:
  using lua_test::ScriptRunner::Run;  // not gtest's Test::Run
  // Settings go in first, then the storage classes are registered, and only then are scripts
  // opened. A failed ASSERT here makes gtest skip the test body, so no test runs without scripts.
  void SetUp() override {
    storage_test::InstallSettings();
    RegisterStorageLua();
    ASSERT_TRUE(OpenScripts());
  }


  // Built as a member, so the writable data folder already points at the scratch one when SetUp
  // runs, and the bare file names in the scripts land there.
  storage_test::ScratchFolder folder_{"storage_lua"};
  storage_test::LogCapture log_;
};

// Each member in the form scripts use it: obj:Name() for a call, obj.Name for a
// field, Host.Class.Name(...) for a static.
TEST_F(StorageLuaTest, MembersHaveTheFormScriptsUse) {
  // Field and ReadOnlyField are both properties and differ only in whether scripts may assign to
  // them.
  enum Form { Call, Field, ReadOnlyField, StaticCall };
  // Class names are the full ones ListApi reports; the scripts further down reach the database
  // class as Host.SQLiteDatabase.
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
  // Kept in a local for the whole test, since find returns pointers into it.
  auto api = lua::ListApi();
  // Compares names exactly and gives null for an unknown class as well as for an unknown member,
  // so a misspelt class also shows up as a member that is not offered.
  auto find = [&](const std::string& cls, const std::string& member) -> const lua::ApiMember* {
    for (const auto& c : api)
      if (c.name == cls)
        for (const auto& m : c.members)
          if (m.name == member) return &m;
    return nullptr;
  };
  // The ASSERT returns from this lambda only, before m is dereferenced, so one missing member does
  // not stop the checks of the others.
  auto check = [&](const std::string& cls, const std::string& member, Form form) {
    const lua::ApiMember* m = find(cls, member);
    ASSERT_NE(m, nullptr) << cls << "." << member << " is not offered";
    switch (form) {
      case Call: EXPECT_TRUE(m->kind == lua::MemberKind::Method) << cls << ":" << member << "() is not a call"; break;
      case StaticCall:
        // The Static kind alone does not prove a call, because a static member can also be a
        // field; the field flag has to be off too.
        EXPECT_TRUE(m->kind == lua::MemberKind::Static && !m->field) << cls << "." << member << "() is not a static call";
        break;
      case Field:
      case ReadOnlyField:
        EXPECT_TRUE(m->kind == lua::MemberKind::Property) << cls << "." << member << " is not a field";
        // Checked both ways: a Field must be writable, and a ReadOnlyField that becomes writable
        // fails as well.
        EXPECT_EQ(m->writable, form == Field) << cls << "." << member;
        break;
    }
  };
  for (const Case& c : cases) check(c.cls, c.member, c.form);
  // Both stores offer the same members.
  for (const char* store : {"SimpleStringDict", "EncryptedStringDict"}) {
    // Eleven calls plus Create and formatVersion make thirteen checks per store. GetDataDict is
    // left out because the table above expects it of SimpleStringDict only.
    for (const char* call : {"Serialize", "ToJson", "FromJson", "HasKey", "Get", "Set", "IsEmpty", "Remove", "Clear",
                             "ReadException", "ParseException"})
      check(store, call, Call);
    check(store, "Create", StaticCall);
    check(store, "formatVersion", ReadOnlyField);
  }
}

TEST_F(StorageLuaTest, FailedQueryIsDistinguishableFromAnEmptyTable) {
  // An empty result from Run means the script finished without an error. Names assigned without
  // local become Lua globals, which is how the values reach the checks below; they are taken
  // before Release.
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
  // Both queries report zero rows, so Rows cannot tell them apart. The empty table answers error 0
  // and still names its two columns; the failed query answers error 3 and no names.
  EXPECT_EQ(Global<int>("emptyError"), 0);
  EXPECT_EQ(Global<int>("emptyRows"), 0);
  EXPECT_EQ(Global<int>("emptyNames"), 2);
  EXPECT_EQ(Global<int>("failedError"), 3);
  EXPECT_EQ(Global<int>("failedRows"), 0);
  EXPECT_EQ(Global<int>("failedNames"), 0);
  EXPECT_EQ(Global<int>("rows"), 2);
  EXPECT_EQ(Global<std::string>("firstName"), "id");
  // Data is flat, row by row, and counted from 1: the cells are 7, 'seven', 8, NULL, so Data[2] is
  // 'seven'.
  EXPECT_EQ(Global<std::string>("cell"), "seven");
  // GetData counts from 0, unlike Names and Data: (1, 1) is the second column of the second row,
  // the NULL beside 8. Counted from 1 it would be the 7.
  EXPECT_TRUE(Global<bool>("nullIsNil"));
}

TEST_F(StorageLuaTest, DatabaseCallsAnswerAsCalls) {
  // The parentheses matter here: if a call such as IsOpen became a plain boolean field, calling it
  // would raise an error and Run would not return an empty string.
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
  // The script reads the path before Open, so the bare name is already joined to the data folder
  // when the object is created.
  EXPECT_EQ(Global<std::string>("path"), folder_.File("calls.db"));
  EXPECT_FALSE(Global<bool>("openBefore"));
  EXPECT_TRUE(Global<bool>("openAfter"));
  // CREATE TABLE went through Execute, which runs at once and leaves nothing waiting for a
  // transaction.
  EXPECT_FALSE(Global<bool>("idleBefore"));
  // Queuing the bound insert makes a transaction due; Transaction then answers 0 for success and
  // leaves the queue empty, so NeedTransaction falls back to false.
  EXPECT_TRUE(Global<bool>("pending"));
  EXPECT_EQ(Global<int>("committed"), 0);
  EXPECT_FALSE(Global<bool>("idleAfter"));
  // A result that never ran a query starts with error 0 and no rows, so by these two fields it
  // looks like a successful empty one.
  EXPECT_EQ(Global<int>("freshError"), 0);
  EXPECT_EQ(Global<int>("freshRows"), 0);
  EXPECT_TRUE(Global<bool>("closed"));
}

// A command execution raises; the error text a script catches classifies as
// the failure it was.
TEST_F(StorageLuaTest, HandleExceptionClassifiesCaughtCommandErrors) {
  // pcall turns the raised error into a value, so the script can go on to classify it. The local
  // ok only takes up the first result; duplicate and syntax stay global for the checks below.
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
  // Searched for as part of the text, so anything placed around the SQLite message does not break
  // the check.
  EXPECT_NE(Global<std::string>("duplicate").find("UNIQUE constraint failed: t.id (Constraint)"), std::string::npos)
      << Global<std::string>("duplicate");
  // The repeated primary key is the one failure here with a class of its own, 1; the missing table
  // gives 3.
  EXPECT_EQ(Global<int>("duplicateClass"), 1);
  EXPECT_NE(Global<std::string>("syntax").find("no such table: nowhere (Error)"), std::string::npos)
      << Global<std::string>("syntax");
  EXPECT_EQ(Global<int>("syntaxClass"), 3);
  // Class 3 is also the answer for text that did not come from the database and for nil. Nil must
  // be accepted quietly, since a raised error would have failed Run.
  EXPECT_EQ(Global<int>("scriptErrorClass"), 3);
  EXPECT_EQ(Global<int>("noneClass"), 3);
}

TEST_F(StorageLuaTest, StoreCallsAndFields) {
  // The same file the script opens as 'plain.dat', seen from the C++ side.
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
  // Serialize has to succeed for the next check to mean anything: the file must have been written
  // before ReadException can be seen to delete it.
  EXPECT_TRUE(Global<bool>("saved"));
  EXPECT_FALSE(std::filesystem::exists(file));  // ReadException deleted the file
  EXPECT_EQ(Global<std::string>("afterRead"), "1");  // and left memory alone
  // The script assigns 5 inside pcall and expects an error; an assignment that was silently
  // ignored would leave this false.
  EXPECT_TRUE(Global<bool>("readOnly"));
  EXPECT_TRUE(Global<bool>("secretEmpty"));
  EXPECT_EQ(Global<int>("secretVersion"), 1);
}

}  // namespace
