#include "storage/sqlite_command.h"

#include "storage/sqlite_connection.h"

namespace SQLiteHelper {
namespace {

// Parameter names are a few bytes: compared in line rather than through a memcmp call.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// As sqlite3_bind_parameter_index over a kept statement's names: the index
// with that name, 0 for none. SQLite gives a name one index, so the names are
// distinct and the place `hint` (where parameters bound in the statement's own
// order are found) is tried first.
int32_t IndexOf(const std::vector<std::string>& names, const std::string& name, size_t hint) {
  if (name.empty()) return 0;  // nameless parameters ("?") have no name to find
  if (hint < names.size() && SameName(names[hint], name)) return static_cast<int32_t>(hint + 1);
  for (size_t i = 0; i < names.size(); ++i)
    if (SameName(names[i], name)) return static_cast<int32_t>(i + 1);
  return 0;
}

// The index of the slot's name in the statement: remembered by the slot from
// the last lookup in this kept statement, else looked up (and remembered).
int32_t IndexIn(SQLiteBasic::StmtHandle stmt, const SQLiteKeptParameters* kept, SQLiteParameterSlot& slot,
                size_t place) {
  if (!kept) return SQLiteBasic::BindParameterIndex(stmt, slot.Name());
  if (slot.Script()) return IndexOf(kept->Names, slot.Name(), place);
  if (slot.keptFor != kept->Key) {
    slot.keptIndex = IndexOf(kept->Names, slot.name, place);
    slot.keptFor = kept->Key;
  }
  return slot.keptIndex;
}

}  // namespace

SQLiteCommand* SQLiteCommand::Create(SQLiteConnection* connection, std::string_view sql) {
  SQLiteCommand* command = Pool.Take();
  command->Connection = connection;
  command->CommandText.append(sql);  // empty when taken; appending skips assign's overlap checks
  return command;
}

void SQLiteCommand::BindNullParameter(std::string_view name) { Parameters.Add(name); }
void SQLiteCommand::BindInt32Parameter(std::string_view name, int32_t value) {
  Parameters.Add(name).value.emplace<int64_t>(value);
}
void SQLiteCommand::BindInt64Parameter(std::string_view name, int64_t value) {
  Parameters.Add(name).value.emplace<int64_t>(value);
}
void SQLiteCommand::BindTextParameter(std::string_view name, std::optional<std::string> value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  if (value) slot.value.emplace<std::string>(std::move(*value));
}
void SQLiteCommand::BindRealParameter(std::string_view name, double value) {
  Parameters.Add(name).value.emplace<double>(value);
}
void SQLiteCommand::BindBlobParameter(std::string_view name, std::optional<std::vector<uint8_t>> value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  if (value) slot.value.emplace<std::vector<uint8_t>>(std::move(*value));
}
void SQLiteCommand::BindParameter(SQLiteParameter* p) {
  p->Bound = true;
  Parameters.Add({}).value.emplace<SQLiteParameter*>(p);
}

void SQLiteCommand::Release() {
  if (InPool) return;
  Connection = nullptr;
  CommandText.clear();
  KeepStatement = true;
  Parameters.Clear();
  Pool.Give(this);
}

SQLiteBasic::StmtHandle SQLiteCommand::PrepareStmt() {
  if (InPool) throw InvalidOperationException("The command was already executed or released");
  if (!Connection) {
    Release();
    throw InvalidOperationException("The database is not open");
  }
  Connection->StartTimeWatch();
  SQLiteBasic::StmtHandle stmt;
  try {
    stmt = Connection->Statements.Acquire(Connection->Handle, CommandText, KeepStatement);
  } catch (...) {
    Release();
    throw;
  }
  BindParameters(stmt, false, Connection->Statements.ParameterNames(stmt));
  return stmt;
}

bool SQLiteCommand::IndexTakenBefore(size_t at, uint64_t& taken) const {
  const int32_t index = Parameters[at].Index;
  if (index <= 64) {
    const uint64_t bit = uint64_t{1} << (index - 1);
    const bool was = (taken & bit) != 0;
    taken |= bit;
    return was;
  }
  return HighIndexTakenBefore(at);
}

bool SQLiteCommand::HighIndexTakenBefore(size_t at) const {
  const int32_t index = Parameters[at].Index;
  for (size_t place = 0; place < at; ++place)
    if (Parameters[place].Index == index) return true;
  return false;
}

void SQLiteCommand::BindParameters(SQLiteBasic::StmtHandle stmt, bool reused, const SQLiteKeptParameters* kept) {
  // A reused statement holds the last execution's bindings: each index bound
  // again replaces its value, the others are set to NULL afterwards. Beyond 64
  // indices, which ones were bound is not tracked: all are cleared first.
  const size_t known = kept ? kept->Names.size() : 0;
  const bool clearFirst = reused && (!kept || known > 64);
  if (clearFirst) SQLiteBasic::ClearBindings(stmt);
  uint64_t taken = 0;  // indices 1 to 64 bound so far; higher ones are looked for in the list
  size_t bound = 0;
  const size_t count = Parameters.Count();
  for (size_t place = 0; place < count; ++place) {
    SQLiteParameterSlot& slot = Parameters[place];
    slot.Index = IndexIn(stmt, kept, slot, place);
    if (slot.Index == 0) continue;  // not named in this statement
    if (IndexTakenBefore(place, taken)) {
      ReturnStmt(stmt, true);  // reset and cleared of what was bound: the statement is as good as new
      Release();
      throw SQLiteException::Create(Result::Misuse, "Conflict binding index for SQLiteParameter");
    }
    slot.Bind(stmt, slot.Index);
    ++bound;
  }
  if (reused && !clearFirst && bound != known) BindNullExcept(stmt, known, taken);
}

void SQLiteCommand::BindNullExcept(SQLiteBasic::StmtHandle stmt, size_t count, uint64_t taken) {
  for (size_t i = 0; i < count; ++i)
    if ((taken & (uint64_t{1} << i)) == 0) SQLiteBasic::BindNull(stmt, static_cast<int32_t>(i + 1));
}

void SQLiteCommand::ReturnStmt(SQLiteBasic::StmtHandle stmt, bool succeeded) {
  Connection->Statements.Return(stmt, succeeded);
  Connection->StopTimeWatch();
}

void SQLiteCommand::Fail(Result r) {
  std::string message = SQLiteBasic::GetErrMsg(Connection->Handle);
  Release();
  throw SQLiteException::Create(r, message);
}

namespace {

// A single row whose first cell is the text "ok" (the key pragma's answer) counts as done.
Result NonQueryOutcome(SQLiteBasic::StmtHandle stmt, Result r) {
  if (r != Result::Row) return r;
  SQLiteValue first = SQLiteBasic::ReadColumn(stmt, 0);
  const auto* text = std::get_if<std::string>(&first);
  return text && *text == "ok" ? Result::Done : r;
}

}  // namespace

int32_t SQLiteCommand::ExecuteNonQuery() { return RunNonQuery(PrepareStmt()); }

int32_t SQLiteCommand::RunNonQuery(SQLiteBasic::StmtHandle stmt) {
  Result r = NonQueryOutcome(stmt, SQLiteBasic::Step(stmt));
  ReturnStmt(stmt, r == Result::Done);
  if (r != Result::Done) Fail(r);
  int32_t changes = SQLiteBasic::Changes(Connection->Handle);
  Release();
  return changes;
}

int32_t SQLiteCommand::ExecuteNonQuery(SQLiteHeldStatement& held) {
  const SQLiteKeptParameters* heldNames = nullptr;
  if (held.Stmt) {
    if (!InPool && Connection == held.Connection)
      heldNames = Connection->Statements.KeptParameterNames(held.Stmt, CommandText);
    if (!heldNames) held.Release();  // another text (or connection): back to the cache
  }
  SQLiteBasic::StmtHandle stmt = held.Stmt;
  if (!stmt) {
    stmt = PrepareStmt();
    if (!Connection->Statements.ParameterNames(stmt)) return RunNonQuery(stmt);  // not kept: nothing to hold
  } else {
    held.Stmt = nullptr;  // a binding conflict hands it back to the cache
    Connection->StartTimeWatch();
    BindParameters(stmt, true, heldNames);
  }
  Result r = NonQueryOutcome(stmt, SQLiteBasic::Step(stmt));
  if (r != Result::Done) {
    ReturnStmt(stmt, false);
    Fail(r);
  }
  SQLiteBasic::Reset(stmt);
  Connection->StopTimeWatch();
  held.Connection = Connection;
  held.Stmt = stmt;
  int32_t changes = SQLiteBasic::Changes(Connection->Handle);
  Release();
  return changes;
}

void SQLiteHeldStatement::Release() {
  if (!Stmt) return;
  Connection->Statements.Return(Stmt, true);
  Stmt = nullptr;
}

SQLiteValue SQLiteCommand::ExecuteScalar() {
  SQLiteBasic::StmtHandle stmt = PrepareStmt();
  Result r = SQLiteBasic::Step(stmt);
  SQLiteValue value;
  if (r == Result::Row) value = SQLiteBasic::ReadColumn(stmt, 0);
  ReturnStmt(stmt, r == Result::Row || r == Result::Done);
  if (r != Result::Row && r != Result::Done) Fail(r);
  Release();
  return value;
}

QueryData* SQLiteCommand::ExecuteQuery() {
  SQLiteBasic::StmtHandle stmt = PrepareStmt();
  QueryData* result = QueryData::Create();
  Result r = SQLiteBasic::Step(stmt);
  // The names are read after the first step: a kept statement whose schema changed
  // since it was prepared is prepared again by that step, and only then has the
  // columns the table has now ("select *").
  int32_t columns = SQLiteBasic::ColumnCount(stmt);
  for (int32_t i = 0; i < columns; ++i) result->Names.push_back(SQLiteBasic::ColumnName(stmt, i));
  for (; r == Result::Row; r = SQLiteBasic::Step(stmt)) {
    SQLiteBasic::AppendRow(stmt, columns, result->Data);
    ++result->Rows;
  }
  ReturnStmt(stmt, r == Result::Done);
  if (r != Result::Done) {
    result->Release();
    Fail(r);
  }
  Release();
  return result;
}

}  // namespace SQLiteHelper
