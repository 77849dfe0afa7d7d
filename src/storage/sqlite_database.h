// The relational store offered to scripts: one object per encrypted database file
// in the writable data folder, opened with the shared database passphrase
// (StorageSettings), with plain execution and querying of SQL text, batching of
// commands into one transaction, and declarative creation and forward-only
// migration of tables.
//
// Thread: main thread only. Open, Close, Execute, Query, Transaction, CreateTable
// and SyncTable never throw: they log one "[DB]..." error line and return false,
// an error class (HandleException) or a result whose Error is set. A file that
// cannot be opened now (descriptors, permission, I/O) is kept as it is; contents
// that are not a database under the passphrase, or an empty file, are set aside as
// "<file>.bad" (or ".bad.2", ...: never over an earlier copy) and the next Open
// starts an empty database. Commands from CreateCommand throw from
// their executions (see SQLiteCommand).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/pool_queue.h"
#include "storage/query_data.h"
#include "storage/sqlite_command.h"
#include "storage/sqlite_connection.h"

namespace SQLiteHelper {

struct ColumnInfo {
  ColumnInfo(std::string name, std::string type, bool primaryKey)
      : Name(std::move(name)), Type(std::move(type)), PrimaryKey(primaryKey) {}
  std::string Name;
  // The SQL type as written in a column definition, for example INTEGER or TEXT.
  std::string Type;
  bool PrimaryKey;
};

class SQLiteDatabase {
 public:
  // A closed database at the writable data folder + `fileName`.
  static std::shared_ptr<SQLiteDatabase> Create(const std::string& fileName);
  ~SQLiteDatabase();

  // The passphrase every database of the application is keyed with.
  static const std::string& Password();
  // Test builds time every statement (SQLiteConnection::ElapsedMilliseconds).
  static inline bool TestMode = false;

  bool IsOpen() const { return Connection && Connection->IsOpen(); }
  bool Open();
  // Vacuums and closes; errors are logged.
  void Close();
  // Deletes the file; meant for a closed database.
  void Delete();
  // The file's length in bytes; 0 when there is no file.
  int32_t fileSize() const;

  SQLiteCommand* CreateCommand(std::string_view sql);
  // 0 on success, else the error class of HandleException.
  int32_t Execute(const std::string& sql);
  // Never null; on failure Error holds the error class. The caller releases it.
  QueryData* Query(const std::string& sql);

  // Queues a bound, not yet executed command for the next Transaction.
  void QueueCommand(SQLiteCommand* command);
  bool NeedTransaction() const { return !PendingCommands.Empty(); }
  // Runs every queued command in one transaction: 0, or the error class of the
  // first failure after rolling back. The queue is empty afterwards.
  int32_t Transaction();

  bool CreateTable(const std::string& tableName, const std::vector<ColumnInfo>& columns);
  // Brings an existing table forward to `columns`, only ever adding columns.
  bool SyncTable(const std::string& tableName, const std::vector<ColumnInfo>& columns);

  // 0 for OK/Row/Done; 1 for TooBig, Constraint, Mismatch, Misuse, Range;
  // 2 for Abort, Busy, Locked, NoMem, Interrupt, Full; 3 for anything else.
  static int32_t HandleException(const std::exception* e);
  static int32_t HandleException(const std::exception& e) { return HandleException(&e); }

  std::unique_ptr<SQLiteConnection> Connection;
  PoolQueue<SQLiteCommand> PendingCommands;
  std::string DatabasePath;

 private:
  explicit SQLiteDatabase(std::string path) : DatabasePath(std::move(path)) {}
  void DropPendingCommands();
  void ProbeContents();
  static bool HasMalformedContents(const std::exception& e);
  void SetContentsAside();
  void SetEmptyFileAside();
  void MoveCompanions(const std::string& aside);
};

}  // namespace SQLiteHelper
