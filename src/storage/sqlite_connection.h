// One open SQLite database handle: keying, pragmas, single-level transactions,
// online backup and closing.
//
// Thread: main thread. Only the transaction depth is changed atomically. Failures
// of native calls throw SQLiteException with SQLite's result and message; misuse
// of the transaction calls throws InvalidOperationException; bad keys throw
// ArgumentException. The connection owns its handle and the prepared statements
// kept for it (Statements); disposing or destroying it finalises those statements
// and then closes the handle (a failure to close while being destroyed is ignored).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite_basic.h"
#include "storage/sqlite_config.h"
#include "storage/sqlite_statement_cache.h"

namespace SQLiteHelper {

class SQLiteConnection {
 public:
  static constexpr SQLiteBasic::DbHandle NullHandle = nullptr;
  static constexpr SQLiteBasic::BackupHandle NullBackupHandle = nullptr;
  // Versions after 3.7.13 have sqlite3_close_v2, which defers closing until the
  // last statement is finalised.
  static constexpr int32_t kFirstVersionWithClose2 = 3007014;

  explicit SQLiteConnection(const std::string& databasePath);
  SQLiteConnection(const std::string& databasePath, SQLiteOpenFlags openFlags);
  SQLiteConnection(const std::string& databasePath, const std::string& password);
  explicit SQLiteConnection(const SQLiteConfig& conf);
  ~SQLiteConnection();
  SQLiteConnection(const SQLiteConnection&) = delete;
  SQLiteConnection& operator=(const SQLiteConnection&) = delete;

  // Keys the database with a passphrase (SQLCipher derives the page key).
  void SetKey(std::string_view key);
  // Keys the database with 32 raw key bytes.
  void SetKey(const std::vector<uint8_t>& key);

  // An SQL literal: "NULL" for none, else the text in single quotes with every
  // single quote doubled.
  static std::string Quote(std::optional<std::string_view> unsafeString);

  std::chrono::microseconds GetBusyTimeout() const { return _busyTimeout; }
  // Passes the span's whole milliseconds (truncated) to SQLite when open.
  void SetBusyTimeout(std::chrono::duration<double> timeout);

  void EnableWriteAheadLogging();
  // Temporary tables and indices in memory; failures are ignored.
  void SetTempStore();
  // Rewrites the file compactly; failures are ignored.
  void Vacuum();
  void EnableLoadExtension(bool enabled);

  void EnableTimeWatch();
  // Checked in line: every execution calls both, and only test builds time.
  void StartTimeWatch() {
    if (TimeWatch) StartTimer();
  }
  void StopTimeWatch() {
    if (TimeWatch) StopTimer();
  }

  bool IsOpen() const { return Handle != NullHandle; }
  bool IsInTransaction() const { return _transactionDepth.load() > 0; }

  bool BeginTransaction();
  bool Commit();
  // Always runs "rollback"; false when SQLite refused it (for example no transaction).
  bool Rollback();

  // Copies the database `databaseName` ("main") online into a new file.
  void Backup(const std::string& destinationDatabasePath, const std::string& databaseName = "main");

  void Close() { Dispose(true); }
  void Dispose() { Dispose(true); }

  SQLiteBasic::DbHandle Handle = NullHandle;
  std::string DatabasePath;
  int32_t LibVersionNumber = 0;
  std::string DateTimeStringFormat;
  int DateTimeStyle = 0;
  int64_t ElapsedMilliseconds = 0;
  // Statements kept for reuse by the commands run on this connection.
  SQLiteStatementCache Statements;

 private:
  void Dispose(bool disposing);
  void ApplyKey(const SQLiteKey& key);
  void ExecuteNonQuery(const std::string& sql, bool keepStatement = true);
  void StartTimer();
  void StopTimer();

  struct Stopwatch {
    std::chrono::steady_clock::time_point started;
    bool running = false;
  };

  std::chrono::microseconds _busyTimeout{0};
  std::atomic<int32_t> _transactionDepth{0};
  std::optional<Stopwatch> TimeWatch;  // present after EnableTimeWatch
};

}  // namespace SQLiteHelper
