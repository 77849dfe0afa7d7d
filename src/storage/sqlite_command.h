// One SQL statement with its bound parameters, prepared and run once.
//
// Commands are pooled: the caller owns a command from Create until it is executed
// (or queued on a database and run by its Transaction); every execution, failed or
// not, returns it to the pool, so a command runs once. The statement comes from the
// connection's statement cache (SQLiteStatementCache): prepared on the first
// execution of a text, reused, with no bindings left, by the later ones.
// Thread: main thread only. The executions throw SQLiteException with SQLite's
// result and message (a statement answering rows other than a single "ok" fails
// ExecuteNonQuery with Row); executing a released command throws
// InvalidOperationException.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/pool_queue.h"
#include "storage/query_data.h"
#include "storage/sqlite_basic.h"
#include "storage/sqlite_parameter.h"

namespace SQLiteHelper {

class SQLiteConnection;

class SQLiteCommand {
 public:
  static SQLiteCommand* Create(SQLiteConnection* connection, const std::string& sql);

  void BindNullParameter(const std::string& name);
  void BindInt32Parameter(const std::string& name, int32_t value);
  void BindInt64Parameter(const std::string& name, int64_t value);
  void BindTextParameter(const std::string& name, std::optional<std::string> value);
  void BindRealParameter(const std::string& name, double value);
  void BindBlobParameter(const std::string& name, std::optional<std::vector<uint8_t>> value);
  void BindParameter(SQLiteParameter* p);

  // Rows changed. A single row whose first cell is the text "ok" (the key pragma's
  // answer) counts as done.
  int32_t ExecuteNonQuery();
  // The first cell of the first row, or none when there is no row.
  SQLiteValue ExecuteScalar();
  // Every row; the caller owns the result.
  QueryData* ExecuteQuery();

  // Clears the command, releases its parameters and returns it to the pool.
  void Release();

  SQLiteCommand* Next = nullptr;
  SQLiteConnection* Connection = nullptr;
  std::string CommandText;
  PoolQueue<SQLiteParameter> Parameters;
  // Parameters by SQLite parameter index, filled while preparing.
  std::vector<std::pair<int32_t, SQLiteParameter*>> Dict;
  bool InPool = false;
  // False for a statement that runs once and whose text should not outlive it (the
  // key pragma): it is finalised after its execution instead of being kept.
  bool KeepStatement = true;

  static inline ObjectPool<SQLiteCommand> Pool;

 private:
  SQLiteBasic::StmtHandle PrepareStmt();
  // Hands the statement back to the cache and stops the statement timer.
  void ReturnStmt(SQLiteBasic::StmtHandle stmt, bool succeeded);
  [[noreturn]] void Fail(Result r);
};

}  // namespace SQLiteHelper
