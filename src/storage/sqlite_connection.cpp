#include "storage/sqlite_connection.h"

#include <cstdio>

#include "storage/sqlite_command.h"

namespace SQLiteHelper {
namespace {

constexpr size_t kRawKeyBytes = 32;

SQLiteConfig PlainConfig(const std::string& path, SQLiteOpenFlags flags, SQLiteKey key) {
  return SQLiteConfig(path, flags, false, std::move(key));
}

}  // namespace

SQLiteConnection::SQLiteConnection(const std::string& databasePath)
    : SQLiteConnection(PlainConfig(databasePath, kDefaultOpenFlags, {})) {}

SQLiteConnection::SQLiteConnection(const std::string& databasePath, SQLiteOpenFlags openFlags)
    : SQLiteConnection(PlainConfig(databasePath, openFlags, {})) {}

SQLiteConnection::SQLiteConnection(const std::string& databasePath, const std::string& password)
    : SQLiteConnection(PlainConfig(databasePath, kDefaultOpenFlags, password)) {}

SQLiteConnection::SQLiteConnection(const SQLiteConfig& conf) {
  if (conf.DatabasePath.empty()) throw InvalidOperationException("DatabasePath must be specified");
  DatabasePath = conf.DatabasePath;
  Handle = NullHandle;
  LibVersionNumber = SQLiteBasic::LibVersionNumber();

  SQLiteBasic::DbHandle handle = NullHandle;
  // Null selects SQLite's default VFS. The pointer borrows from conf, which outlives the open
  // call.
  const char* vfs = conf.VfsName ? conf.VfsName->c_str() : nullptr;
  Result r = SQLiteBasic::Open(SQLiteBasic::GetNullTerminatedUtf8(conf.DatabasePath), &handle,
                               static_cast<int32_t>(conf.OpenFlags), vfs);
  if (r != Result::OK) {
    // SQLite hands out a handle even when opening fails; it only needs closing.
    SQLiteBasic::Close(handle);
    throw SQLiteException::Create(r, "Could not open database file: " + conf.DatabasePath + " (" + ResultName(r) + ")");
  }
  Handle = handle;
  DateTimeStringFormat = conf.DateTimeStringFormat;
  DateTimeStyle = conf.DateTimeStyle;
  try {
    SetBusyTimeout(std::chrono::seconds(1));
    // The key has to reach SQLCipher before anything reads the database's pages, so work that
    // needs the content belongs in PostKeyAction, and PreKeyAction sees the database still locked.
    if (conf.PreKeyAction) conf.PreKeyAction(*this);
    ApplyKey(conf.Key);
    if (conf.PostKeyAction) conf.PostKeyAction(*this);
  } catch (...) {
    // A constructor that throws runs no destructor: release the handle here.
    Dispose(false);
    throw;
  }
}

SQLiteConnection::~SQLiteConnection() { Dispose(false); }

void SQLiteConnection::ApplyKey(const SQLiteKey& key) {
  if (const auto* text = std::get_if<std::string>(&key)) {
    SetKey(std::string_view(*text));
  } else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&key)) {
    SetKey(*bytes);
  }
}

// The key pragma's text holds the secret: its statement is not kept.
void SQLiteConnection::SetKey(std::string_view key) { ExecuteNonQuery("pragma key = " + Quote(key), false); }

// The x'...' form inside double quotes makes SQLCipher take the digits as the raw key instead of
// deriving one from a passphrase. Zero padding matters: byte 0x0A must give "0A", so that 32 bytes
// make exactly 64 digits.
void SQLiteConnection::SetKey(const std::vector<uint8_t>& key) {
  if (key.size() != kRawKeyBytes) throw ArgumentException("Key must be 32 bytes (256-bit)", "key");
  std::string hex;
  hex.reserve(2 * kRawKeyBytes);
  char digits[3];
  for (uint8_t b : key) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += digits;
  }
  ExecuteNonQuery("pragma key = \"x'" + hex + "'\"", false);
}

// Doubling each single quote keeps it inside the SQL literal: it's becomes 'it''s'. An absent
// string gives the bare word NULL, an empty one gives ''.
std::string SQLiteConnection::Quote(std::optional<std::string_view> unsafeString) {
  if (!unsafeString) return "NULL";
  std::string quoted = "'";
  for (char c : *unsafeString) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

void SQLiteConnection::SetBusyTimeout(std::chrono::duration<double> timeout) {
  // Whole microseconds first, so 1.9 s is 1900 ms and not 1899.999...
  _busyTimeout = std::chrono::round<std::chrono::microseconds>(timeout);
  if (Handle != NullHandle) {
    // The cast cuts off fractions of a millisecond, so 500 microseconds become 0, which SQLite
    // takes as no waiting at all.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(_busyTimeout).count();
    SQLiteBasic::BusyTimeout(Handle, static_cast<int32_t>(ms));
  }
}

void SQLiteConnection::EnableWriteAheadLogging() {
  SQLiteCommand::Create(this, "PRAGMA journal_mode=WAL")->ExecuteScalar();
}

void SQLiteConnection::SetTempStore() {
  try {
    ExecuteNonQuery("pragma temp_store = 2;");
  } catch (const std::exception&) {
  }
}

// SQLite refuses to vacuum inside an open transaction; that error is swallowed here like other
// standard exceptions, so the caller gets no sign of it.
void SQLiteConnection::Vacuum() {
  try {
    ExecuteNonQuery("vacuum");
  } catch (const std::exception&) {
  }
}

void SQLiteConnection::EnableLoadExtension(bool enabled) {
  Result r = SQLiteBasic::EnableLoadExtension(Handle, enabled ? 1 : 0);
  if (r != Result::OK) throw SQLiteException::Create(r, SQLiteBasic::GetErrMsg(Handle));
}

void SQLiteConnection::EnableTimeWatch() {
  if (!TimeWatch) TimeWatch.emplace();
}

void SQLiteConnection::StartTimer() {
  TimeWatch->started = std::chrono::steady_clock::now();
  TimeWatch->running = true;
}

void SQLiteConnection::StopTimer() {
  if (!TimeWatch->running) return;
  TimeWatch->running = false;
  ElapsedMilliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - TimeWatch->started).count();
}

bool SQLiteConnection::BeginTransaction() {
  int32_t expected = 0;
  // The exchange succeeds only from 0, so a nested begin throws before any SQL is sent and leaves
  // the open transaction alone.
  if (!_transactionDepth.compare_exchange_strong(expected, 1))
    throw InvalidOperationException("Cannot begin a transaction while already in a transaction.");
  ExecuteNonQuery("begin transaction");
  return true;
}

bool SQLiteConnection::Commit() {
  if (_transactionDepth.exchange(0) == 0) throw InvalidOperationException("Never begin a transaction");
  ExecuteNonQuery("commit");
  return true;
}

// The depth is not checked, so a rollback can still be sent after a failed Commit has already
// reset it to 0. With no transaction open, SQLite reports an error and the result is false.
bool SQLiteConnection::Rollback() {
  _transactionDepth.exchange(0);
  try {
    ExecuteNonQuery("rollback");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SQLiteConnection::Backup(const std::string& destinationDatabasePath, const std::string& databaseName) {
  SQLiteBasic::DbHandle destination = NullHandle;
  Result r = SQLiteBasic::Open(destinationDatabasePath, &destination);
  if (r != Result::OK) {
    SQLiteBasic::Close(destination);
    throw SQLiteException::Create(r, "Failed to open destination database");
  }
  SQLiteBasic::BackupHandle backup = SQLiteBasic::BackupInit(destination, databaseName, Handle, databaseName);
  if (backup == NullBackupHandle) {
    SQLiteBasic::Close(destination);
    throw std::runtime_error("Failed to create backup");
  }
  // -1 copies all remaining pages in one step. The outcome is read from the destination handle
  // below, where SQLite leaves the backup's error once it is finished.
  SQLiteBasic::BackupStep(backup, -1);
  SQLiteBasic::BackupFinish(backup);
  Result code = SQLiteBasic::GetResult(destination);
  // The message is copied out before Close, since its text belongs to the handle.
  std::string message = code != Result::OK ? SQLiteBasic::GetErrMsg(destination) : std::string();
  SQLiteBasic::Close(destination);
  if (code != Result::OK) throw SQLiteException::Create(code, message);
}

// A second call finds the null handle and returns. Only a caller passing true gets an exception
// for a failed close; the destructor and the constructor's error path pass false.
void SQLiteConnection::Dispose(bool disposing) {
  if (Handle == NullHandle) return;
  // Every statement goes before the handle: sqlite3_close_v2 would otherwise keep
  // the file open until they were finalised.
  Statements.Clear();
  SQLiteBasic::DbHandle closing = Handle;
  Result r = LibVersionNumber >= kFirstVersionWithClose2 ? SQLiteBasic::Close2(closing) : SQLiteBasic::Close(closing);
  Handle = NullHandle;
  if (r != Result::OK && disposing) throw SQLiteException::Create(r, SQLiteBasic::GetErrMsg(closing));
}

void SQLiteConnection::ExecuteNonQuery(const std::string& sql, bool keepStatement) {
  SQLiteCommand* command = SQLiteCommand::Create(this, sql);
  // Must be set before the execution, which returns the command to the pool even when it throws;
  // the pointer is not to be used after that.
  command->KeepStatement = keepStatement;
  command->ExecuteNonQuery();
}

}  // namespace SQLiteHelper
