/*
 * Hands out prepared statements from a vector of at most kCapacity entries and takes them back.
 * Acquire searches by SQL text and marks the entry in use; Return searches by handle, and finding
 * no entry is what tells it that the statement was not kept and must be finalised. Pointers into
 * the vector, including the parameter lists given to callers, may go stale once an entry is added
 * or erased.
 */
#include "storage/sqlite_statement_cache.h"

#include <algorithm>
#include <atomic>

#include <sqlite3.h>

namespace SQLiteHelper {
namespace {

// Keys of kept statements, shared by every cache: a slot that remembers an
// index under a key can never take it for another statement's.
uint64_t NextStatementKey() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

SQLiteBasic::StmtHandle SQLiteStatementCache::Acquire(SQLiteBasic::DbHandle db, const std::string& sql, bool keep) {
  Entry* entry = Find(sql);
  if (entry && !entry->inUse) {
    entry->inUse = true;
    entry->lastUse = ++clock_;
    lastHandedOut_ = static_cast<size_t>(entry - entries_.data());
    return entry->stmt;
  }
  SQLiteBasic::StmtHandle stmt = SQLiteBasic::Prepare2(db, sql);
  // Held by another execution: this one gets a statement of its own.
  if (entry || !keep) return stmt;
  MakeRoom();
  // Still full after MakeRoom means all 16 entries are in use. Return will find no entry for this
  // statement and finalise it.
  if (entries_.size() >= kCapacity) return stmt;
  Entry& kept = entries_.emplace_back(Entry{sql, stmt, ++clock_, true, {NextStatementKey(), {}}});
  const int count = sqlite3_bind_parameter_count(stmt);
  std::vector<std::string>& names = kept.parameters.Names;
  names.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    // A nameless parameter gives null; the empty string holds its place so that Names[i - 1] stays
    // index i: "VALUES (@a, ?, @b)" gives "@a", "", "@b".
    names.emplace_back(name ? name : "");
  }
  lastHandedOut_ = entries_.size() - 1;
  return stmt;
}

const SQLiteKeptParameters* SQLiteStatementCache::ParameterNames(SQLiteBasic::StmtHandle stmt) {
  Entry* entry = EntryOf(stmt);
  return entry ? &entry->parameters : nullptr;
}

const SQLiteKeptParameters* SQLiteStatementCache::KeptParameterNames(SQLiteBasic::StmtHandle stmt,
                                                                     const std::string& sql) {
  const Entry* entry = EntryOf(stmt);
  return entry && entry->sql == sql ? &entry->parameters : nullptr;
}

void SQLiteStatementCache::Return(SQLiteBasic::StmtHandle stmt, bool succeeded) {
  Entry* entry = EntryOf(stmt);
  if (!entry) {
    SQLiteBasic::Finalize(stmt);
    return;
  }
  if (succeeded) {
    SQLiteBasic::Reset(stmt);
    SQLiteBasic::ClearBindings(stmt);
    entry->inUse = false;
    return;
  }
  SQLiteBasic::Finalize(stmt);
  entries_.erase(entries_.begin() + (entry - entries_.data()));
}

SQLiteStatementCache::Entry* SQLiteStatementCache::EntryOf(SQLiteBasic::StmtHandle stmt) {
  // The remembered position is only a hint: an erase shifts later entries and Clear empties the
  // list, so both the bound and the handle are checked.
  if (lastHandedOut_ < entries_.size() && entries_[lastHandedOut_].stmt == stmt) return &entries_[lastHandedOut_];
  for (Entry& e : entries_)
    if (e.stmt == stmt) return &e;
  return nullptr;
}

// Statements still in use are finalised too, so every execution must have handed its statement
// back before this runs.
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
  // Entry has no destructor that finalises, so this must come before the erase drops the handle.
  SQLiteBasic::Finalize(oldest->stmt);
  entries_.erase(oldest);
}

}  // namespace SQLiteHelper
