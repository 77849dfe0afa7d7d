// The prepared statements of one connection, kept for reuse and looked up by
// their SQL text, so that a command run again and again (a batch of inserts, a
// query each frame) skips SQLite's parser.
//
// A statement is handed out to one execution at a time; a second execution of the
// same text while the first still holds it gets a statement of its own, finalised
// when handed back. A statement handed back after a successful execution is reset
// (its read or write lock released at once) and cleared of its bindings, so the
// next execution starts from SQLite's fresh state; after a failure it is finalised,
// so errors read and report exactly as with a statement prepared afresh. SQLite
// re-prepares a kept statement by itself when the schema changes (prepare_v2).
// The least recently used statement is finalised when a new one needs room.
// A kept statement also keeps its parameter names, read once when it is prepared,
// so that binding by name needs no search through SQLite's own list, and a key
// no other statement of any cache ever has, under which a command's parameter
// slot remembers the index its name was found at.
// Thread: main thread only. The cache never closes the database; Clear finalises
// every statement and must run before the handle is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/sqlite_basic.h"

namespace SQLiteHelper {

// The parameters of a kept statement: their names by index (index 1 first) and
// the statement's key, never 0 and never given to another statement.
struct SQLiteKeptParameters {
  uint64_t Key = 0;
  std::vector<std::string> Names;
};

class SQLiteStatementCache {
 public:
  static constexpr size_t kCapacity = 16;

  SQLiteStatementCache() = default;
  ~SQLiteStatementCache() { Clear(); }
  SQLiteStatementCache(const SQLiteStatementCache&) = delete;
  SQLiteStatementCache& operator=(const SQLiteStatementCache&) = delete;

  // A statement for `sql` on `db`: a kept one, else freshly prepared (and kept
  // when `keep`). A failure to prepare throws SQLiteException.
  SQLiteBasic::StmtHandle Acquire(SQLiteBasic::DbHandle db, const std::string& sql, bool keep = true);
  // The parameters of a kept statement, or null for a statement that is not kept.
  const SQLiteKeptParameters* ParameterNames(SQLiteBasic::StmtHandle stmt);
  // The parameters of stmt when it is the kept statement of `sql`, else null.
  const SQLiteKeptParameters* KeptParameterNames(SQLiteBasic::StmtHandle stmt, const std::string& sql);
  // Hands a statement back once its execution is over; `succeeded` keeps it for
  // reuse (reset, bindings cleared), otherwise it is finalised.
  void Return(SQLiteBasic::StmtHandle stmt, bool succeeded);
  // Finalises every kept statement.
  void Clear();

  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string sql;
    SQLiteBasic::StmtHandle stmt = nullptr;
    uint64_t lastUse = 0;
    bool inUse = false;
    SQLiteKeptParameters parameters;
  };
  Entry* Find(const std::string& sql);
  // The entry holding stmt, the last one handed out tried first.
  Entry* EntryOf(SQLiteBasic::StmtHandle stmt);
  void MakeRoom();

  std::vector<Entry> entries_;
  size_t lastHandedOut_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace SQLiteHelper
