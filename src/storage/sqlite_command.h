// One SQL statement with its bound parameters, prepared and run once.
//
// Commands are pooled: the caller owns a command from Create until it is executed
// (or queued on a database and run by its Transaction); every execution, failed or
// not, returns it to the pool, so a command runs once. The statement comes from the
// connection's statement cache (SQLiteStatementCache): prepared on the first
// execution of a text, reused, with no bindings left, by the later ones; the
// commands of a transaction that share a text run on one statement held
// between them (SQLiteHeldStatement).
// Thread: main thread only. The executions throw SQLiteException with SQLite's
// result and message (a statement answering rows other than a single "ok" fails
// ExecuteNonQuery with Row); executing a released command throws
// InvalidOperationException.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/pool_queue.h"
#include "storage/query_data.h"
#include "storage/sqlite_basic.h"
#include "storage/sqlite_parameter.h"

namespace SQLiteHelper {

class SQLiteConnection;
struct SQLiteKeptParameters;

// A kept statement held across consecutive executions of the same text (the
// commands of one transaction): taken from the statement cache once and only
// reset between them, each execution's bindings replacing the last ones.
struct SQLiteHeldStatement {
  ~SQLiteHeldStatement() { Release(); }
  // Hands the statement back to the cache (reset, bindings cleared).
  void Release();

  SQLiteConnection* Connection = nullptr;
  SQLiteBasic::StmtHandle Stmt = nullptr;
};

class SQLiteCommand {
 public:
  static SQLiteCommand* Create(SQLiteConnection* connection, std::string_view sql);

  void BindNullParameter(std::string_view name);
  void BindInt32Parameter(std::string_view name, int32_t value);
  void BindInt64Parameter(std::string_view name, int64_t value);
  void BindTextParameter(std::string_view name, std::optional<std::string> value);
  void BindRealParameter(std::string_view name, double value);
  void BindBlobParameter(std::string_view name, std::optional<std::vector<uint8_t>> value);
  void BindParameter(SQLiteParameter* p);

  // Rows changed. A single row whose first cell is the text "ok" (the key pragma's
  // answer) counts as done.
  int32_t ExecuteNonQuery();
  // The same, on the statement `held` keeps when it is for this text; the
  // statement is then kept in `held` for the next command.
  int32_t ExecuteNonQuery(SQLiteHeldStatement& held);
  // The first cell of the first row, or none when there is no row.
  SQLiteValue ExecuteScalar();
  // Every row; the caller owns the result.
  QueryData* ExecuteQuery();

  // Clears the command, releases its parameters and returns it to the pool.
  void Release();

  // The fields every use reads and writes share the first cache line, rather
  // than the flags sitting past inline slots a command mostly leaves unused.
  SQLiteCommand* Next = nullptr;
  SQLiteConnection* Connection = nullptr;
  bool InPool = false;
  // False for a statement that runs once and whose text should not outlive it (the
  // key pragma): it is finalised after its execution instead of being kept.
  bool KeepStatement = true;
  std::string CommandText;
  // In binding order; each one's Index is found while preparing.
  SQLiteParameterSlots Parameters;

  static inline ObjectPool<SQLiteCommand> Pool;

 private:
  SQLiteBasic::StmtHandle PrepareStmt();
  // Steps a prepared statement once as ExecuteNonQuery, hands it back and releases the command.
  int32_t RunNonQuery(SQLiteBasic::StmtHandle stmt);
  // Binds the parameters by name, looked up in `kept` (the kept statement's
  // parameters; null: asked of SQLite); `reused` holds the last execution's
  // bindings, none of which outlives this binding. On a conflict the statement
  // goes back to the cache, which resets and clears it.
  void BindParameters(SQLiteBasic::StmtHandle stmt, bool reused, const SQLiteKeptParameters* kept);
  // Binds NULL at indices 1 to `count` (at most 64) not in the mask `taken`.
  static void BindNullExcept(SQLiteBasic::StmtHandle stmt, size_t count, uint64_t taken);
  // Whether a parameter ahead of slot `at` has its index; `taken` holds the
  // low indices seen so far and gains this one's.
  inline bool IndexTakenBefore(size_t at, uint64_t& taken) const;
  // The same for an index above 64, searched among the slots ahead.
  bool HighIndexTakenBefore(size_t at) const;
  // Hands the statement back to the cache and stops the statement timer.
  void ReturnStmt(SQLiteBasic::StmtHandle stmt, bool succeeded);
  [[noreturn]] void Fail(Result r);
};

}  // namespace SQLiteHelper
