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

}  // namespace

SQLiteCommand* SQLiteCommand::Create(SQLiteConnection* connection, std::string_view sql) {
  SQLiteCommand* command = Pool.Take();
  command->Connection = connection;
  command->CommandText.append(sql);  // empty when taken; appending skips assign's overlap checks
  return command;
}

void SQLiteCommand::BindNullParameter(std::string_view name) { Parameters.Add(name).kind = SQLiteParameterSlot::Kind::Null; }
void SQLiteCommand::BindInt32Parameter(std::string_view name, int32_t value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  slot.kind = SQLiteParameterSlot::Kind::Int32;
  slot.integer = value;
}
void SQLiteCommand::BindInt64Parameter(std::string_view name, int64_t value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  slot.kind = SQLiteParameterSlot::Kind::Int64;
  slot.integer = value;
}
void SQLiteCommand::BindTextParameter(std::string_view name, std::optional<std::string> value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  slot.kind = SQLiteParameterSlot::Kind::Text;
  slot.text = std::move(value);
}
void SQLiteCommand::BindRealParameter(std::string_view name, double value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  slot.kind = SQLiteParameterSlot::Kind::Real;
  slot.real = value;
}
void SQLiteCommand::BindBlobParameter(std::string_view name, std::optional<std::vector<uint8_t>> value) {
  SQLiteParameterSlot& slot = Parameters.Add(name);
  slot.kind = SQLiteParameterSlot::Kind::Blob;
  slot.blob = std::move(value);
}
void SQLiteCommand::BindParameter(SQLiteParameter* p) {
  p->Bound = true;
  SQLiteParameterSlot& slot = Parameters.Add({});
  slot.kind = SQLiteParameterSlot::Kind::Script;
  slot.script = p;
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

void SQLiteCommand::BindParameters(SQLiteBasic::StmtHandle stmt, bool reused, const std::vector<std::string>* names) {
  uint64_t taken = 0;  // indices 1 to 64 found so far; higher ones are looked for in the list
  size_t found = 0;
  const size_t count = Parameters.Count();
  for (size_t place = 0; place < count; ++place) {
    SQLiteParameterSlot& slot = Parameters[place];
    const std::string& name = slot.Name();
    slot.Index = names ? IndexOf(*names, name, place) : SQLiteBasic::BindParameterIndex(stmt, name);
    if (slot.Index == 0) continue;  // not named in this statement
    if (IndexTakenBefore(place, taken)) {
      ReturnStmt(stmt, true);  // nothing of this command was bound: the statement is as good as new
      Release();
      throw SQLiteException::Create(Result::Misuse, "Conflict binding index for SQLiteParameter");
    }
    ++found;
  }
  // Indices are distinct, so binding as many as there are replaces every old binding.
  if (reused && (!names || found != names->size())) SQLiteBasic::ClearBindings(stmt);
  for (size_t place = 0; place < count; ++place) {
    const SQLiteParameterSlot& slot = Parameters[place];
    if (slot.Index != 0) slot.Bind(stmt, slot.Index);
  }
}

bool SQLiteCommand::IndexTakenBefore(size_t at, uint64_t& taken) const {
  const int32_t index = Parameters[at].Index;
  if (index <= 64) {
    const uint64_t bit = uint64_t{1} << (index - 1);
    const bool was = (taken & bit) != 0;
    taken |= bit;
    return was;
  }
  for (size_t place = 0; place < at; ++place)
    if (Parameters[place].Index == index) return true;
  return false;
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
  const std::vector<std::string>* heldNames = nullptr;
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
