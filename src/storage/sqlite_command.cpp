#include "storage/sqlite_command.h"

#include <algorithm>

#include "storage/sqlite_connection.h"

namespace SQLiteHelper {
namespace {

// As sqlite3_bind_parameter_index over a kept statement's names: the first
// index with that name, 0 for none.
int32_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return 0;  // nameless parameters ("?") have no name to find
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int32_t>(i + 1);
  return 0;
}

}  // namespace

SQLiteCommand* SQLiteCommand::Create(SQLiteConnection* connection, const std::string& sql) {
  SQLiteCommand* command = Pool.Take();
  command->Connection = connection;
  command->CommandText = sql;
  return command;
}

void SQLiteCommand::BindNullParameter(const std::string& name) { BindParameter(SQLiteNullParameter::Create(name)); }
void SQLiteCommand::BindInt32Parameter(const std::string& name, int32_t value) {
  BindParameter(SQLiteInt32Parameter::Create(name, value));
}
void SQLiteCommand::BindInt64Parameter(const std::string& name, int64_t value) {
  BindParameter(SQLiteInt64Parameter::Create(name, value));
}
void SQLiteCommand::BindTextParameter(const std::string& name, std::optional<std::string> value) {
  BindParameter(SQLiteTextParameter::Create(name, std::move(value)));
}
void SQLiteCommand::BindRealParameter(const std::string& name, double value) {
  BindParameter(SQLiteRealParameter::Create(name, value));
}
void SQLiteCommand::BindBlobParameter(const std::string& name, std::optional<std::vector<uint8_t>> value) {
  BindParameter(SQLiteBlobParameter::Create(name, std::move(value)));
}
void SQLiteCommand::BindParameter(SQLiteParameter* p) { Parameters.Push(p); }

void SQLiteCommand::Release() {
  if (InPool) return;
  Connection = nullptr;
  CommandText.clear();
  Dict.clear();
  KeepStatement = true;
  while (SQLiteParameter* p = Parameters.PopHead()) p->Release();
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
  const std::vector<std::string>* names = Connection->Statements.ParameterNames(stmt);
  for (SQLiteParameter* p = Parameters.Head; p; p = p->Next) {
    int32_t index = names ? IndexOf(*names, p->Name) : SQLiteBasic::BindParameterIndex(stmt, p->Name);
    if (index == 0) continue;  // not named in this statement
    bool taken = std::any_of(Dict.begin(), Dict.end(), [index](const auto& entry) { return entry.first == index; });
    if (taken) {
      ReturnStmt(stmt, true);  // nothing was bound: the statement is as good as new
      Release();
      throw SQLiteException::Create(Result::Misuse, "Conflict binding index for SQLiteParameter");
    }
    Dict.emplace_back(index, p);
  }
  for (const auto& [index, p] : Dict) p->Bind(stmt, index);
  return stmt;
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

int32_t SQLiteCommand::ExecuteNonQuery() {
  SQLiteBasic::StmtHandle stmt = PrepareStmt();
  Result r = SQLiteBasic::Step(stmt);
  if (r == Result::Row) {
    SQLiteValue first = SQLiteBasic::ReadColumn(stmt, 0);
    const auto* text = std::get_if<std::string>(&first);
    if (text && *text == "ok") r = Result::Done;
  }
  ReturnStmt(stmt, r == Result::Done);
  if (r != Result::Done) Fail(r);
  int32_t changes = SQLiteBasic::Changes(Connection->Handle);
  Release();
  return changes;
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
    for (int32_t i = 0; i < columns; ++i) SQLiteBasic::ReadColumnInto(stmt, i, result->Data.emplace_back());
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
