// The database facade against raw SQLite calls on the same SQLCipher build and key:
// batched inserts through Transaction, reading rows through Query, and the cost
// of page encryption itself.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench_harness.h"
#include "storage/sqlite_database.h"

namespace {

using namespace SQLiteHelper;

// Measures inserting and reading 10,000 rows through the database facade and through plain sqlite3
// calls, then the same raw insert with and without a key. Three database files are used: the
// facade's, a raw one opened with the facade's passphrase, and an unkeyed one. Tables are
// recreated before each insert run, and the query runs read the rows that the last insert runs
// left behind. Errors surface as exceptions or a non-zero exit code.
constexpr int kRows = 10000;
constexpr int kRuns = 5;
const char* kInsert = "insert into items(id, name, score) values(:id, :name, :score)";

// Accepts the three non-error results, so one check serves exec, prepare and step alike. The
// message is read from the connection at once, before a later call can replace it.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

sqlite3* OpenRaw(const std::string& path, const std::string* passphrase) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db);
  if (passphrase) Check(sqlite3_exec(db, ("pragma key = " + SQLiteConnection::Quote(*passphrase)).c_str(), nullptr, nullptr, nullptr), db);
  Check(sqlite3_exec(db, "pragma temp_store = 2", nullptr, nullptr, nullptr), db);
  return db;
}

// The inserts use fixed ids 0 to 9999 as primary key, so a second run into a filled table would
// fail on its first row.
void ResetTable(sqlite3* db) {
  Check(sqlite3_exec(db, "drop table if exists items; create table items(id integer primary key, name text, score real)",
                     nullptr, nullptr, nullptr), db);
}

std::string NameOf(int i) { return "item-" + std::to_string(i); }

void RawInsertReused(sqlite3* db) {
  // One transaction spans all the rows; without it SQLite would commit after each insert and the
  // commits would dominate the time.
  Check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr), db);
  for (int i = 0; i < kRows; ++i) {
    std::string name = NameOf(i);
    // Positions 1, 2 and 3 follow the order of :id, :name and :score in kInsert and must change
    // with it.
    sqlite3_bind_int(stmt, 1, i);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, as name ends with the
    // iteration.
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, 3, i * 0.5);
    Check(sqlite3_step(stmt), db);
    // A stepped statement must be reset before it can be bound again.
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
}

// The same work shape as the facade: one prepared statement per row.
void RawInsertPreparedEach(sqlite3* db) {
  Check(sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr), db);
  for (int i = 0; i < kRows; ++i) {
    std::string name = NameOf(i);
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr), db);
    sqlite3_bind_int(stmt, sqlite3_bind_parameter_index(stmt, ":id"), i);
    sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":name"), name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(stmt, sqlite3_bind_parameter_index(stmt, ":score"), i * 0.5);
    Check(sqlite3_step(stmt), db);
    sqlite3_finalize(stmt);
  }
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
}

// Only queues a command per row; the inserts run in the one Transaction call, which returns 0 on
// success. A new command is requested for each row, so this matches the raw variant that prepares
// per row more closely than the reused one.
void FacadeInsert(SQLiteDatabase& db) {
  for (int i = 0; i < kRows; ++i) {
    SQLiteCommand* c = db.CreateCommand(kInsert);
    c->BindInt32Parameter(":id", i);
    c->BindTextParameter(":name", NameOf(i));
    c->BindRealParameter(":score", i * 0.5);
    db.QueueCommand(c);
  }
  if (db.Transaction() != 0) throw std::runtime_error("transaction failed");
}

// Sums id, name length and truncated score, so each column is really fetched. Row 3 holds 3,
// "item-3" and 1.5, and adds 3 + 6 + 1 = 10. FacadeQuery builds the same sum.
int64_t RawQuery(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "select id, name, score from items", -1, &stmt, nullptr), db);
  int64_t checksum = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    checksum += sqlite3_column_int64(stmt, 0);
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), sqlite3_column_bytes(stmt, 1));
    checksum += static_cast<int64_t>(name.size()) + static_cast<int64_t>(sqlite3_column_double(stmt, 2));
  }
  sqlite3_finalize(stmt);
  return checksum;
}

int64_t FacadeQuery(SQLiteDatabase& db) {
  QueryData* q = db.Query("select id, name, score from items");
  int64_t checksum = 0;
  for (int32_t r = 0; r < q->Rows; ++r) {
    // std::get throws if the cell holds another type, so these types must match the table's
    // integer, text and real columns.
    checksum += std::get<int64_t>(q->GetData(r, 0));
    checksum += static_cast<int64_t>(std::get<std::string>(q->GetData(r, 1)).size());
    checksum += static_cast<int64_t>(std::get<double>(q->GetData(r, 2)));
  }
  q->Release();
  return checksum;
}

}  // namespace

int main() {
  auto folder = bench::SetUpStorage("database");
  const std::string passphrase = SQLiteDatabase::Password();
  auto db = SQLiteDatabase::Create("facade.db");
  if (!db->Open()) return 1;
  sqlite3* raw = OpenRaw((folder / "raw.db").string(), &passphrase);
  sqlite3* plain = OpenRaw((folder / "plain.db").string(), nullptr);
  // Goes through the facade's own connection handle, so no second connection to its file is
  // needed.
  auto resetFacade = [&] { ResetTable(db->Connection->Handle); };

  // Warm the pools once, as a running game would have them.
  resetFacade();
  FacadeInsert(*db);

  auto reused = bench::Compare(kRuns, [&] { FacadeInsert(*db); }, [&] { RawInsertReused(raw); }, resetFacade,
                               [&] { ResetTable(raw); });
  bench::Report("insert 10000 rows, Transaction", reused.ours, "raw, one reused statement", reused.baseline);
  auto each = bench::Compare(kRuns, [&] { FacadeInsert(*db); }, [&] { RawInsertPreparedEach(raw); }, resetFacade,
                             [&] { ResetTable(raw); });
  bench::Report("insert 10000 rows, Transaction", each.ours, "raw, statement per row", each.baseline);

  int64_t sink = 0;
  // Reading changes nothing, so no prepare step is needed; kRuns * 4 gives 20 rounds.
  auto query = bench::Compare(kRuns * 4, [&] { sink += FacadeQuery(*db); }, [&] { sink += RawQuery(raw); });
  bench::Report("query 10000 rows, Query", query.ours, "raw sqlite3_step", query.baseline);

  // Both sides run the same insert code, so the key is the intended difference between them.
  auto keyed = bench::Compare(kRuns, [&] { RawInsertReused(raw); }, [&] { RawInsertReused(plain); },
                              [&] { ResetTable(raw); }, [&] { ResetTable(plain); });
  bench::Report("encryption: raw insert 10000, keyed", keyed.ours, "raw insert, unkeyed", keyed.baseline);

  // The connections are closed before their folder is deleted.
  sqlite3_close(raw);
  sqlite3_close(plain);
  db->Close();
  std::filesystem::remove_all(folder);
  return sink == 42 ? 2 : 0;  // keeps the reads from being optimised away
}
