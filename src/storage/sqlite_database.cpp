#include "storage/sqlite_database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/log.h"
#include "platform/path_helper.h"
#include "storage/storage_settings.h"
#include "storage/store_file.h"

namespace SQLiteHelper {
namespace {

void LogError(const std::string& message) { platform::Logger::Write(platform::LogType::Error, message); }

// The four-iterator form of std::equal also compares lengths, so "TEXT" and "TEX" differ and
// neither range is overrun. The casts keep negative char values away from tolower, which is
// undefined for them.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A value that holds no string, such as a NULL column, reads as empty text instead of throwing.
std::string TextOf(const SQLiteValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

// Drops the outer quotes that Quote adds, for SQL that already has its own: it's becomes 'it''s'
// and then it''s.
std::string SqlLiteralBody(const std::string& text) {
  std::string quoted = SQLiteConnection::Quote(text);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::Create(const std::string& fileName) {
  return std::shared_ptr<SQLiteDatabase>(new SQLiteDatabase(PathHelper::GetWritablePath() + fileName));
}

// Queued commands are released in the destructor body, while Connection still exists; the members
// are destroyed after it.
SQLiteDatabase::~SQLiteDatabase() { DropPendingCommands(); }

const std::string& SQLiteDatabase::Password() { return StorageSettings::Current().databasePassword; }

bool SQLiteDatabase::Open() {
  if (IsOpen()) return true;
  SetEmptyFileAside();
  try {
    Connection = std::make_unique<SQLiteConnection>(DatabasePath, Password());
    Connection->SetTempStore();
    ProbeContents();
    if (TestMode) Connection->EnableTimeWatch();
    return true;
  } catch (const std::exception& e) {
    Connection.reset();
    LogError(std::string("[DB]Open database failed: ") + e.what());
    if (HasMalformedContents(e)) SetContentsAside();
    return false;
  }
}

void SQLiteDatabase::ProbeContents() {
  // Keying reads nothing; reading the schema deciphers the first page, so contents
  // that are not a database under this passphrase fail here rather than later.
  SQLiteCommand::Create(Connection.get(), "SELECT count(*) FROM sqlite_master")->ExecuteScalar();
}

// Other SQLite results and other exception types give false, so a file that merely could not be
// opened stays in place.
bool SQLiteDatabase::HasMalformedContents(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const SQLiteException*>(&e);
  return sqlite && (sqlite->Result == Result::NonDBFile || sqlite->Result == Result::Corrupt);
}

void SQLiteDatabase::SetContentsAside() {
  // Not deleted: the player's data may still be recovered from the aside file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(DatabasePath, ec)) return;
  std::string aside = store_file::MoveAside(DatabasePath, ".bad");
  if (aside.empty()) {
    LogError("[DB]Could not set aside " + DatabasePath + ": " + std::strerror(errno));
    return;
  }
  platform::Logger::Write(platform::LogType::Log, "[DB]Kept the unreadable database " + DatabasePath + " as " + aside);
  MoveCompanions(aside);
}

void SQLiteDatabase::SetEmptyFileAside() {
  // A database file is never empty once opened here (the first open writes its
  // header), so an empty one lost its contents: say so, and keep it out of the way
  // of the new database rather than opening it as if nothing had been there.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(DatabasePath, ec) || std::filesystem::file_size(DatabasePath, ec) != 0 || ec)
    return;
  std::string aside = store_file::MoveAside(DatabasePath, ".bad");
  LogError("[DB]The database file " + DatabasePath + " is empty (0 bytes): its contents are lost; kept as " +
           (aside.empty() ? std::string("it was (") + std::strerror(errno) + ")" : aside));
  if (!aside.empty()) MoveCompanions(aside);
}

void SQLiteDatabase::MoveCompanions(const std::string& aside) {
  // A journal goes with its file: applied to the next, empty database it would corrupt it.
  std::error_code ec;
  for (const char* companion : {"-journal", "-wal"}) std::filesystem::rename(DatabasePath + companion, aside + companion, ec);
}

void SQLiteDatabase::Close() {
  if (!Connection) return;
  try {
    Connection->Vacuum();
    Connection->Dispose();
  } catch (const std::exception& e) {
    LogError(std::string("[DB]Close failed: ") + e.what());
  }
  // Outside the try block, so the database counts as closed even when disposing threw.
  Connection.reset();
}

void SQLiteDatabase::Delete() {
  std::error_code ec;
  if (std::filesystem::is_regular_file(DatabasePath, ec)) std::filesystem::remove(DatabasePath, ec);
}

int32_t SQLiteDatabase::fileSize() const {
  std::error_code ec;
  if (DatabasePath.empty() || !std::filesystem::is_regular_file(DatabasePath, ec)) return 0;
  auto size = std::filesystem::file_size(DatabasePath, ec);
  // Clamped to the return type: a file of 3221225472 bytes reports 2147483647.
  return ec ? 0 : static_cast<int32_t>(std::min<uintmax_t>(size, INT32_MAX));
}

SQLiteCommand* SQLiteDatabase::CreateCommand(std::string_view sql) {
  return SQLiteCommand::Create(Connection.get(), sql);
}

int32_t SQLiteDatabase::Execute(const std::string& sql) {
  try {
    CreateCommand(sql)->ExecuteNonQuery();
    return 0;
  } catch (const std::exception& e) {
    LogError(std::string("[DB]Execute command failed: ") + e.what());
    return HandleException(e);
  }
}

QueryData* SQLiteDatabase::Query(const std::string& sql) {
  try {
    return CreateCommand(sql)->ExecuteQuery();
  } catch (const std::exception& e) {
    QueryData* result = QueryData::Create();
    result->Error = HandleException(e);
    LogError(std::string("[DB]Query command failed: ") + e.what());
    return result;
  }
}

void SQLiteDatabase::QueueCommand(SQLiteCommand* command) {
  // Null is refused because the loops that empty the queue take a null from PopHead as its end.
  if (command) PendingCommands.Push(command);
}

void SQLiteDatabase::DropPendingCommands() {
  while (SQLiteCommand* command = PendingCommands.PopHead()) command->Release();
}

int32_t SQLiteDatabase::Transaction() {
  try {
    // Thrown inside the try block so that a closed database also drops its queue. With no
    // connection rolledBack stays false, and the call returns 3.
    if (!Connection) throw InvalidOperationException("The database is not open");
    Connection->BeginTransaction();
    {
      // Consecutive commands of the same text run on one statement.
      SQLiteHeldStatement held;
      while (SQLiteCommand* command = PendingCommands.PopHead()) command->ExecuteNonQuery(held);
    }
    // The held statement's scope has ended by now. When a command throws, unwinding ends that
    // scope before the handler below rolls back.
    Connection->Commit();
    return 0;
  } catch (const std::exception& e) {
    DropPendingCommands();
    bool rolledBack = Connection && Connection->Rollback();
    NotSupportedException rollbackFailure("Failed to rollback transaction");
    // A refused rollback replaces the first error: a constraint violation returns 1 when rolled
    // back, otherwise 3. Binding by reference keeps the exception's dynamic type, which
    // HandleException needs for its cast.
    const std::exception& reported = rolledBack ? e : rollbackFailure;
    LogError(std::string("[DB]Transaction failed: ") + reported.what());
    return HandleException(reported);
  }
}

// Key columns are gathered into one table-level clause, so a key may span several columns. For id
// INTEGER (primary) and name TEXT the list becomes (id INTEGER NOT NULL, name TEXT, PRIMARY KEY
// (id)).
bool SQLiteDatabase::CreateTable(const std::string& tableName, const std::vector<ColumnInfo>& columns) {
  std::string sql = "CREATE TABLE IF NOT EXISTS " + tableName + " (";
  std::string primaryKeys;
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnInfo& c = columns[i];
    sql += (i ? ", " : "") + c.Name + " " + c.Type + (c.PrimaryKey ? " NOT NULL" : "");
    if (c.PrimaryKey) primaryKeys += (primaryKeys.empty() ? "" : ", ") + c.Name;
  }
  if (!primaryKeys.empty()) sql += ", PRIMARY KEY (" + primaryKeys + ")";
  sql += ")";
  return Execute(sql) == 0;
}

// Compares every existing column with the wanted ones before altering anything, so a removed or
// retyped column leaves the table untouched. With id and name in the file and id, name and age
// wanted, the first two are matched and only age is added.
bool SQLiteDatabase::SyncTable(const std::string& tableName, const std::vector<ColumnInfo>& columns) {
  QueryData* existing = Query(
      "SELECT    p.name AS NAME,    p.type AS TYPE FROM    sqlite_master m LEFT OUTER JOIN    "
      "pragma_table_info(m.name) p WHERE    m.type = 'table' AND    m.name = '" +
      SqlLiteralBody(tableName) + "'");
  // Releases the query result as well, so callers must return at once and not read existing again.
  auto fail = [&](const std::string& message) {
    LogError(message);
    existing->Release();
    return false;
  };
  if (existing->Error != 0) {
    existing->Release();
    return false;
  }
  // An existing table yields one row for each column, so no rows means there is no such table.
  if (existing->Rows == 0) {
    existing->Release();
    return CreateTable(tableName, columns);
  }
  std::vector<bool> matched(columns.size(), false);
  for (int32_t r = 0; r < existing->Rows; ++r) {
    std::string name = TextOf(existing->GetData(r, 0));
    std::string type = TextOf(existing->GetData(r, 1));
    // Names must match exactly, while types are compared without regard to case.
    auto it = std::find_if(columns.begin(), columns.end(), [&](const ColumnInfo& c) { return c.Name == name; });
    if (it == columns.end())
      return fail("[DB]Sync failed: column [" + name + "] has removed from DB [" + tableName + "]");
    if (!EqualsIgnoringCase(it->Type, type))
      return fail("[DB]Sync failed: column [" + name + "] has changed from [" + type + "] to [" + it->Type +
                  "] in DB [" + tableName + "]");
    matched[static_cast<size_t>(it - columns.begin())] = true;
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (matched[i]) continue;
    const ColumnInfo& c = columns[i];
    // SQLite's ADD COLUMN cannot add a primary key column.
    if (c.PrimaryKey)
      return fail("[DB]Sync failed: new column [" + c.Name + "] should not be primary in DB [" + tableName + "]");
    // Each column is added by its own statement. Nothing here undoes earlier additions when a
    // later one fails; the next call finds them matched.
    if (Execute("ALTER TABLE " + tableName + " ADD COLUMN " + c.Name + " " + c.Type) != 0)
      return fail("[DB]Sync failed: add column [" + c.Name + "] with type [" + c.Type + "] failed in DB [" +
                  tableName + "]");
  }
  existing->Release();
  return true;
}

int32_t SQLiteDatabase::HandleException(const std::exception* e) {
  const auto* sqlite = dynamic_cast<const SQLiteException*>(e);
  // Exceptions from outside SQLite, and a null pointer, fall into class 3.
  if (!sqlite) return 3;
  switch (sqlite->Result) {
    case Result::OK:
    case Result::Row:
    case Result::Done:
      return 0;
    case Result::TooBig:
    case Result::Constraint:
    case Result::Mismatch:
    case Result::Misuse:
    case Result::Range:
      return 1;
    case Result::Abort:
    case Result::Busy:
    case Result::Locked:
    case Result::NoMem:
    case Result::Interrupt:
    case Result::Full:
      return 2;
    default:
      return 3;
  }
}

}  // namespace SQLiteHelper
