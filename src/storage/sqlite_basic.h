// The lowest layer of the relational store: SQLite's result codes and flags, the
// error types of this layer, and SQLiteBasic, thin functions over the SQLCipher
// library (SQLite with page encryption, linked into the program as "sqlcipher").
//
// Text crosses this layer as UTF-8 (SQLite's UTF-8 entry points), which is what the
// rest of the program holds, so nothing is converted. Handles are SQLite's own
// opaque pointers; null means no handle.
// Thread: main thread. Functions return SQLite's codes as they are, except the
// composite operations documented to throw SQLiteException.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace SQLiteHelper {

enum class Result : int32_t {
  OK = 0, Error = 1, Internal = 2, Perm = 3, Abort = 4, Busy = 5, Locked = 6, NoMem = 7, ReadOnly = 8,
  Interrupt = 9, IOError = 10, Corrupt = 11, NotFound = 12, Full = 13, CannotOpen = 14, LockErr = 15,
  Empty = 16, SchemaChngd = 17, TooBig = 18, Constraint = 19, Mismatch = 20, Misuse = 21,
  NotImplementedLFS = 22, AccessDenied = 23, Format = 24, Range = 25, NonDBFile = 26, Notice = 27,
  Warning = 28, Row = 100, Done = 101,
};

// The name of a result as written in messages ("CannotOpen"); the number for
// values without a name.
std::string ResultName(Result r);

// Declared for completeness; no operation of this layer returns it.
enum class ExtendedResult : int32_t {
  IOErrorRead = 10 + 1 * 256, IOErrorShortRead = 10 + 2 * 256, IOErrorWrite = 10 + 3 * 256,
  IOErrorFsync = 10 + 4 * 256, IOErrorDirFSync = 10 + 5 * 256, IOErrorTruncate = 10 + 6 * 256,
  IOErrorFStat = 10 + 7 * 256, IOErrorUnlock = 10 + 8 * 256, IOErrorRdlock = 10 + 9 * 256,
  IOErrorDelete = 10 + 10 * 256, IOErrorBlocked = 10 + 11 * 256, IOErrorNoMem = 10 + 12 * 256,
  IOErrorAccess = 10 + 13 * 256, IOErrorCheckReservedLock = 10 + 14 * 256, IOErrorLock = 10 + 15 * 256,
  IOErrorClose = 10 + 16 * 256, IOErrorDirClose = 10 + 17 * 256, IOErrorSHMOpen = 10 + 18 * 256,
  IOErrorSHMSize = 10 + 19 * 256, IOErrorSHMLock = 10 + 20 * 256, IOErrorSHMMap = 10 + 21 * 256,
  IOErrorSeek = 10 + 22 * 256, IOErrorDeleteNoEnt = 10 + 23 * 256, IOErrorMMap = 10 + 24 * 256,
  LockedSharedcache = 262, BusyRecovery = 261, CannottOpenNoTempDir = 270, CannotOpenIsDir = 526,
  CannotOpenFullPath = 782, CorruptVTab = 267, ReadonlyRecovery = 264, ReadonlyCannotLock = 520,
  ReadonlyRollback = 776, AbortRollback = 516, ConstraintCheck = 275, ConstraintCommitHook = 531,
  ConstraintForeignKey = 787, ConstraintFunction = 1043, ConstraintNotNull = 1299,
  ConstraintPrimaryKey = 1555, ConstraintTrigger = 1811, ConstraintUnique = 2067, ConstraintVTab = 2323,
  NoticeRecoverWAL = 283, NoticeRecoverRollback = 539,
};

enum class ConfigOption : int32_t { SingleThread = 1, MultiThread = 2, Serialized = 3 };

enum class DataType : int32_t { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

enum class SQLiteOpenFlags : int32_t {
  ReadOnly = 0x1, ReadWrite = 0x2, Create = 0x4, NoMutex = 0x8000, FullMutex = 0x10000,
  SharedCache = 0x20000, PrivateCache = 0x40000, ProtectionComplete = 0x100000,
  ProtectionCompleteUnlessOpen = 0x200000, ProtectionCompleteUntilFirstUserAuthentication = 0x300000,
  ProtectionNone = 0x400000,
};
constexpr SQLiteOpenFlags operator|(SQLiteOpenFlags a, SQLiteOpenFlags b) {
  return static_cast<SQLiteOpenFlags>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr SQLiteOpenFlags operator&(SQLiteOpenFlags a, SQLiteOpenFlags b) {
  return static_cast<SQLiteOpenFlags>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr SQLiteOpenFlags kDefaultOpenFlags = SQLiteOpenFlags::ReadWrite | SQLiteOpenFlags::Create;

// A cell or parameter value: none (SQL NULL), 64-bit integer, double, text, bytes.
using SQLiteValue = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>>;

// The error of this layer: a message and the SQLite result it stands for.
class SQLiteException : public std::runtime_error {
 public:
  static SQLiteException Create(SQLiteHelper::Result r, const std::string& message) {
    return SQLiteException(r, message);
  }
  SQLiteHelper::Result Result;

 private:
  SQLiteException(SQLiteHelper::Result r, const std::string& message) : std::runtime_error(message), Result(r) {}
};

// An operation called in a state that does not allow it.
class InvalidOperationException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A bad argument; ParamName names it.
class ArgumentException : public std::invalid_argument {
 public:
  ArgumentException(const std::string& message, std::string paramName)
      : std::invalid_argument(message), ParamName(std::move(paramName)) {}
  std::string ParamName;
};

class NotSupportedException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class SQLiteBasic {
 public:
  using DbHandle = sqlite3*;
  using StmtHandle = sqlite3_stmt*;
  using BackupHandle = sqlite3_backup*;

  static constexpr const char* DLL_NAME = "sqlcipher";
  // SQLite's transient-destructor marker: SQLite copies bound text and blobs
  // before the bind call returns.
  static void (*const NegativePointer)(void*);

  static Result Open(const std::string& filename, DbHandle* db);
  static Result Open(const std::vector<char>& filename, DbHandle* db, int32_t flags, const char* zvfs);
  static Result Close(DbHandle db);
  static Result Close2(DbHandle db);
  static Result BusyTimeout(DbHandle db, int32_t milliseconds);
  static int32_t Changes(DbHandle db);
  static Result Prepare2(DbHandle db, const char* sql, int32_t numBytes, StmtHandle* stmt);
  static Result Step(StmtHandle stmt);
  static Result Reset(StmtHandle stmt);
  static Result Finalize(StmtHandle stmt);
  static Result ClearBindings(StmtHandle stmt);
  static std::string GetErrMsg(DbHandle db);
  static Result GetResult(DbHandle db);
  static int32_t BindParameterIndex(StmtHandle stmt, const std::string& name);
  static int32_t BindNull(StmtHandle stmt, int32_t index);
  static int32_t BindInt(StmtHandle stmt, int32_t index, int32_t val);
  static int32_t BindInt64(StmtHandle stmt, int32_t index, int64_t val);
  static int32_t BindDouble(StmtHandle stmt, int32_t index, double val);
  // n = -1 binds up to the first NUL character, as the text parameters do.
  static int32_t BindText(StmtHandle stmt, int32_t index, const std::string& val, int32_t n, void (*free)(void*));
  static int32_t BindBlob(StmtHandle stmt, int32_t index, const std::vector<uint8_t>& val, int32_t n,
                          void (*free)(void*));
  static int32_t ColumnCount(StmtHandle stmt);
  static DataType ColumnType(StmtHandle stmt, int32_t index);
  static int64_t ColumnInt64(StmtHandle stmt, int32_t index);
  static double ColumnDouble(StmtHandle stmt, int32_t index);
  static int32_t ColumnBytes(StmtHandle stmt, int32_t index);
  static std::string ColumnName(StmtHandle stmt, int32_t index);
  static int32_t LibVersionNumber();
  static Result EnableLoadExtension(DbHandle db, int32_t onoff);
  static BackupHandle BackupInit(DbHandle destDb, const std::string& destName, DbHandle sourceDb,
                                 const std::string& sourceName);
  static Result BackupStep(BackupHandle backup, int32_t numPages);
  static Result BackupFinish(BackupHandle backup);

  // The UTF-8 bytes of `s` followed by a NUL.
  static std::vector<char> GetNullTerminatedUtf8(std::string_view s);

  // Prepares `query`; a failure throws SQLiteException with the result and the
  // handle's error message.
  static StmtHandle Prepare2(DbHandle db, const std::string& query);
  // The text of a cell; empty for NULL.
  static std::string ColumnString(StmtHandle stmt, int32_t index);
  static std::vector<uint8_t> ColumnByteArray(StmtHandle stmt, int32_t index);
  // The cell as a typed value by its column type.
  static SQLiteValue ReadColumn(StmtHandle stmt, int32_t index);
  // The same, written into `out` in place.
  static void ReadColumnInto(StmtHandle stmt, int32_t index, SQLiteValue& out);
  // The cells of the current row appended to `out`, each made with its own type.
  static void AppendRow(StmtHandle stmt, int32_t columns, std::vector<SQLiteValue>& out);
};

}  // namespace SQLiteHelper
