#include "storage/sqlite_statement_cache.h"

#include <algorithm>

namespace SQLiteHelper {

SQLiteBasic::StmtHandle SQLiteStatementCache::Acquire(SQLiteBasic::DbHandle db, const std::string& sql, bool keep) {
  Entry* entry = Find(sql);
  if (entry && !entry->inUse) {
    entry->inUse = true;
    entry->lastUse = ++clock_;
    return entry->stmt;
  }
  SQLiteBasic::StmtHandle stmt = SQLiteBasic::Prepare2(db, sql);
  // Held by another execution: this one gets a statement of its own.
  if (entry || !keep) return stmt;
  MakeRoom();
  if (entries_.size() < kCapacity) entries_.push_back(Entry{sql, stmt, ++clock_, true});
  return stmt;
}

void SQLiteStatementCache::Return(SQLiteBasic::StmtHandle stmt, bool succeeded) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [stmt](const Entry& e) { return e.stmt == stmt; });
  if (it == entries_.end()) {
    SQLiteBasic::Finalize(stmt);
    return;
  }
  if (succeeded) {
    SQLiteBasic::Reset(stmt);
    SQLiteBasic::ClearBindings(stmt);
    it->inUse = false;
    return;
  }
  SQLiteBasic::Finalize(stmt);
  entries_.erase(it);
}

void SQLiteStatementCache::Clear() {
  for (Entry& e : entries_) SQLiteBasic::Finalize(e.stmt);
  entries_.clear();
}

SQLiteStatementCache::Entry* SQLiteStatementCache::Find(const std::string& sql) {
  for (Entry& e : entries_)
    if (e.sql.size() == sql.size() && e.sql == sql) return &e;
  return nullptr;
}

void SQLiteStatementCache::MakeRoom() {
  if (entries_.size() < kCapacity) return;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (!it->inUse && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
  if (oldest == entries_.end()) return;  // every statement is in use: the new one stays uncached
  SQLiteBasic::Finalize(oldest->stmt);
  entries_.erase(oldest);
}

}  // namespace SQLiteHelper
