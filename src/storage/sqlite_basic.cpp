/*
 * Thin layer over the SQLite C API that turns its codes, C strings and cells into Result,
 * std::string and SQLiteValue. A statement goes from Prepare2 through the Bind calls to Step, is
 * read with the Column calls or AppendRow while on a row, and ends with Finalize. Most calls hand
 * SQLite's code straight back; the Prepare2 overload that returns a handle throws instead. No
 * state is kept here, so handles belong to the caller, who must close or finalize them.
 */
#include "storage/sqlite_basic.h"

#include <sqlite3.h>

#include <cstring>

namespace SQLiteHelper {

std::string ResultName(Result r) {
  switch (r) {
// Each use expands to a case returning the enumerator's own spelling, so Result::Busy gives
// "Busy". There is no default: a value not listed, such as the extended code 2067, drops out of
// the switch and is returned as digits.
#define TEMBRA_RESULT_NAME(n) \
  case Result::n:             \
    return #n;
    TEMBRA_RESULT_NAME(OK) TEMBRA_RESULT_NAME(Error) TEMBRA_RESULT_NAME(Internal) TEMBRA_RESULT_NAME(Perm)
    TEMBRA_RESULT_NAME(Abort) TEMBRA_RESULT_NAME(Busy) TEMBRA_RESULT_NAME(Locked) TEMBRA_RESULT_NAME(NoMem)
    TEMBRA_RESULT_NAME(ReadOnly) TEMBRA_RESULT_NAME(Interrupt) TEMBRA_RESULT_NAME(IOError)
    TEMBRA_RESULT_NAME(Corrupt) TEMBRA_RESULT_NAME(NotFound) TEMBRA_RESULT_NAME(Full)
    TEMBRA_RESULT_NAME(CannotOpen) TEMBRA_RESULT_NAME(LockErr) TEMBRA_RESULT_NAME(Empty)
    TEMBRA_RESULT_NAME(SchemaChngd) TEMBRA_RESULT_NAME(TooBig) TEMBRA_RESULT_NAME(Constraint)
    TEMBRA_RESULT_NAME(Mismatch) TEMBRA_RESULT_NAME(Misuse) TEMBRA_RESULT_NAME(NotImplementedLFS)
    TEMBRA_RESULT_NAME(AccessDenied) TEMBRA_RESULT_NAME(Format) TEMBRA_RESULT_NAME(Range)
    TEMBRA_RESULT_NAME(NonDBFile) TEMBRA_RESULT_NAME(Notice) TEMBRA_RESULT_NAME(Warning)
    TEMBRA_RESULT_NAME(Row) TEMBRA_RESULT_NAME(Done)
#undef TEMBRA_RESULT_NAME
  }
  return std::to_string(static_cast<int32_t>(r));
}

// Passed as `free` to BindText or BindBlob, this makes SQLite copy the bytes before the call
// returns, so the caller's buffer may go away afterwards.
void (*const SQLiteBasic::NegativePointer)(void*) = SQLITE_TRANSIENT;

namespace {
Result AsResult(int rc) { return static_cast<Result>(rc); }
}  // namespace

// Even a failed open usually leaves a handle in `db`, which still has to be closed.
Result SQLiteBasic::Open(const std::string& filename, DbHandle* db) { return AsResult(sqlite3_open(filename.c_str(), db)); }

// `filename` must carry its own terminating zero, as GetNullTerminatedUtf8 produces; a vector adds
// none.
Result SQLiteBasic::Open(const std::vector<char>& filename, DbHandle* db, int32_t flags, const char* zvfs) {
  return AsResult(sqlite3_open_v2(filename.data(), db, flags, zvfs));
}

// Refuses with Busy while statements are unfinalized; Close2 accepts and delays the real close
// until they are gone.
Result SQLiteBasic::Close(DbHandle db) { return AsResult(sqlite3_close(db)); }
Result SQLiteBasic::Close2(DbHandle db) { return AsResult(sqlite3_close_v2(db)); }
Result SQLiteBasic::BusyTimeout(DbHandle db, int32_t milliseconds) { return AsResult(sqlite3_busy_timeout(db, milliseconds)); }
int32_t SQLiteBasic::Changes(DbHandle db) { return sqlite3_changes(db); }

// The tail pointer is not requested, so only the first statement in `sql` is compiled and any text
// after it is silently ignored.
Result SQLiteBasic::Prepare2(DbHandle db, const char* sql, int32_t numBytes, StmtHandle* stmt) {
  return AsResult(sqlite3_prepare_v2(db, sql, numBytes, stmt, nullptr));
}

// Success is Row or Done here, not OK.
Result SQLiteBasic::Step(StmtHandle stmt) { return AsResult(sqlite3_step(stmt)); }
// Returns the error of the preceding Step, if it had one, so a failure code does not mean the
// reset failed. Bound values stay until ClearBindings or a new bind.
Result SQLiteBasic::Reset(StmtHandle stmt) { return AsResult(sqlite3_reset(stmt)); }
Result SQLiteBasic::Finalize(StmtHandle stmt) { return AsResult(sqlite3_finalize(stmt)); }
Result SQLiteBasic::ClearBindings(StmtHandle stmt) { return AsResult(sqlite3_clear_bindings(stmt)); }

// Copied at once, since SQLite may overwrite its message on the next call on this connection.
std::string SQLiteBasic::GetErrMsg(DbHandle db) {
  const char* message = sqlite3_errmsg(db);
  return message ? message : "";
}

Result SQLiteBasic::GetResult(DbHandle db) { return AsResult(sqlite3_errcode(db)); }

// Gives 0 when there is no such parameter. The name includes its prefix character, as in ":id".
int32_t SQLiteBasic::BindParameterIndex(StmtHandle stmt, const std::string& name) {
  return sqlite3_bind_parameter_index(stmt, name.c_str());
}

// Parameter indices start at 1 in the Bind calls, whereas column indices start at 0.
int32_t SQLiteBasic::BindNull(StmtHandle stmt, int32_t index) { return sqlite3_bind_null(stmt, index); }
int32_t SQLiteBasic::BindInt(StmtHandle stmt, int32_t index, int32_t val) { return sqlite3_bind_int(stmt, index, val); }
int32_t SQLiteBasic::BindInt64(StmtHandle stmt, int32_t index, int64_t val) {
  return sqlite3_bind_int64(stmt, index, val);
}
int32_t SQLiteBasic::BindDouble(StmtHandle stmt, int32_t index, double val) {
  return sqlite3_bind_double(stmt, index, val);
}

// `n` counts bytes, and a negative value means up to the first zero byte. Unless `free` is
// NegativePointer, `val` must outlive its use by the statement.
int32_t SQLiteBasic::BindText(StmtHandle stmt, int32_t index, const std::string& val, int32_t n, void (*free)(void*)) {
  return sqlite3_bind_text(stmt, index, val.c_str(), n, free);
}

int32_t SQLiteBasic::BindBlob(StmtHandle stmt, int32_t index, const std::vector<uint8_t>& val, int32_t n,
                              void (*free)(void*)) {
  // SQLite treats a null pointer as NULL, so an empty array gets a valid address.
  static const uint8_t kEmpty = 0;
  return sqlite3_bind_blob(stmt, index, val.empty() ? &kEmpty : val.data(), n, free);
}

int32_t SQLiteBasic::ColumnCount(StmtHandle stmt) { return sqlite3_column_count(stmt); }
DataType SQLiteBasic::ColumnType(StmtHandle stmt, int32_t index) {
  return static_cast<DataType>(sqlite3_column_type(stmt, index));
}
int64_t SQLiteBasic::ColumnInt64(StmtHandle stmt, int32_t index) { return sqlite3_column_int64(stmt, index); }
double SQLiteBasic::ColumnDouble(StmtHandle stmt, int32_t index) { return sqlite3_column_double(stmt, index); }
int32_t SQLiteBasic::ColumnBytes(StmtHandle stmt, int32_t index) { return sqlite3_column_bytes(stmt, index); }

std::string SQLiteBasic::ColumnName(StmtHandle stmt, int32_t index) {
  const char* name = sqlite3_column_name(stmt, index);
  return name ? name : "";
}

int32_t SQLiteBasic::LibVersionNumber() { return sqlite3_libversion_number(); }

Result SQLiteBasic::EnableLoadExtension(DbHandle db, int32_t onoff) {
  return AsResult(sqlite3_enable_load_extension(db, onoff));
}

// Returns null on failure, with the error left on `destDb`. Any other handle must go to
// BackupFinish, even after a failed step.
SQLiteBasic::BackupHandle SQLiteBasic::BackupInit(DbHandle destDb, const std::string& destName, DbHandle sourceDb,
                                                  const std::string& sourceName) {
  return sqlite3_backup_init(destDb, destName.c_str(), sourceDb, sourceName.c_str());
}

// OK means pages remain to be copied and Done that the copy is complete; a negative `numPages`
// copies everything left in one step.
Result SQLiteBasic::BackupStep(BackupHandle backup, int32_t numPages) { return AsResult(sqlite3_backup_step(backup, numPages)); }
Result SQLiteBasic::BackupFinish(BackupHandle backup) { return AsResult(sqlite3_backup_finish(backup)); }

// Empty text gives a single zero byte, so data() always points at a valid C string.
std::vector<char> SQLiteBasic::GetNullTerminatedUtf8(std::string_view s) {
  std::vector<char> bytes(s.begin(), s.end());
  bytes.push_back('\0');
  return bytes;
}

// Text holding only blanks or comments compiles to no statement: the result is OK and the returned
// handle null.
SQLiteBasic::StmtHandle SQLiteBasic::Prepare2(DbHandle db, const std::string& query) {
  StmtHandle stmt = nullptr;
  Result r = Prepare2(db, query.data(), static_cast<int32_t>(query.size()), &stmt);
  if (r != Result::OK) {
    // Without a connection sqlite3_errmsg would speak of running out of memory, so a message is
    // supplied here.
    std::string message = db ? GetErrMsg(db) : "the database connection is closed";
    throw SQLiteException::Create(r, message);
  }
  return stmt;
}

std::string SQLiteBasic::ColumnString(StmtHandle stmt, int32_t index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  if (!text) return {};
  // The length is asked for after the text because fetching the text may convert the cell, for
  // example a number to digits. Using it also keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

std::vector<uint8_t> SQLiteBasic::ColumnByteArray(StmtHandle stmt, int32_t index) {
  const void* blob = sqlite3_column_blob(stmt, index);
  int length = sqlite3_column_bytes(stmt, index);
  // SQL NULL and a zero-length blob both come out as an empty vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(length > 0 ? length : 0));
  if (length > 0 && blob) std::memcpy(bytes.data(), blob, bytes.size());
  return bytes;
}

SQLiteValue SQLiteBasic::ReadColumn(StmtHandle stmt, int32_t index) {
  SQLiteValue value;
  ReadColumnInto(stmt, index, value);
  return value;
}

void SQLiteBasic::ReadColumnInto(StmtHandle stmt, int32_t index, SQLiteValue& out) {
  // One lookup of the cell, then its type and contents from the value itself:
  // each sqlite3_column_* call would look the cell up again. Safe because a
  // statement is only ever stepped on one thread.
  sqlite3_value* cell = sqlite3_column_value(stmt, index);
  switch (sqlite3_value_type(cell)) {
    case SQLITE_INTEGER:
      out.emplace<int64_t>(sqlite3_value_int64(cell));
      return;
    case SQLITE_FLOAT:
      out.emplace<double>(sqlite3_value_double(cell));
      return;
    case SQLITE_TEXT: {
      // Contents first, then size, so the byte count belongs to the form just fetched.
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cell));
      if (text) {
        out.emplace<std::string>(text, static_cast<size_t>(sqlite3_value_bytes(cell)));
      } else {
        out.emplace<std::string>();
      }
      return;
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_value_blob(cell));
      int length = sqlite3_value_bytes(cell);
      auto& bytes = out.emplace<std::vector<uint8_t>>();
      if (length > 0 && blob) bytes.assign(blob, blob + length);
      return;
    }
    default:
      out.emplace<std::monostate>();
  }
}

// Adds one row's cells at the end of `out`, the row-after-row layout QueryData::GetData indexes:
// with 3 columns, row 2 column 1 is element 2 * 3 + 1 = 7. The statement must be standing on a
// row.
void SQLiteBasic::AppendRow(StmtHandle stmt, int32_t columns, std::vector<SQLiteValue>& out) {
  // As ReadColumnInto, but each cell is constructed once in place instead of
  // being made empty and then assigned.
  for (int32_t i = 0; i < columns; ++i) {
    sqlite3_value* cell = sqlite3_column_value(stmt, i);
    switch (sqlite3_value_type(cell)) {
      case SQLITE_INTEGER:
        out.emplace_back(std::in_place_type<int64_t>, sqlite3_value_int64(cell));
        break;
      case SQLITE_FLOAT:
        out.emplace_back(std::in_place_type<double>, sqlite3_value_double(cell));
        break;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(cell));
        if (text) {
          out.emplace_back(std::in_place_type<std::string>, text, static_cast<size_t>(sqlite3_value_bytes(cell)));
        } else {
          out.emplace_back(std::in_place_type<std::string>);
        }
        break;
      }
      default:
        // Blobs and NULL come here: an empty value is appended first, then filled in place.
        ReadColumnInto(stmt, i, out.emplace_back());
    }
  }
}

}  // namespace SQLiteHelper
