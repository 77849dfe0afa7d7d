// Commands, parameters and results: binding by name, the three executions, pools.
#include <gtest/gtest.h>

#include "storage/sqlite_command.h"
#include "storage/sqlite_connection.h"
#include "storage_fixture.h"

namespace {

using namespace SQLiteHelper;

// Each test gets a new connection and a table t whose column v has no declared type, so a value
// keeps the type it was bound with. Commands come from a process-wide pool and go back to it when
// executed, even when execution throws, so tests chain Command and an execution without releasing
// anything. Query results are different: the caller releases those.
class SQLiteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = std::make_unique<SQLiteConnection>(folder_.File("cmd.db"));
    Command("create table t(id integer primary key, v)")->ExecuteNonQuery();
  }
  SQLiteCommand* Command(const std::string& sql) { return SQLiteCommand::Create(connection_.get(), sql); }
  // The released command `released` taken from the pool again for `sql`: the
  // pool hands out its idle commands oldest first, so the ones ahead of it are
  // taken and given back.
  SQLiteCommand* Again(SQLiteCommand* released, const std::string& sql) {
    // With two older commands idle in front of the wanted one, the loop takes both, gets the
    // wanted one third, and then gives the two back without running them.
    std::vector<SQLiteCommand*> ahead;
    SQLiteCommand* command = Command(sql);
    while (command != released && ahead.size() <= SQLiteCommand::Pool.MadeCount()) {
      ahead.push_back(command);
      command = Command(sql);
    }
    for (SQLiteCommand* other : ahead) other->Release();
    EXPECT_EQ(command, released);
    return command;
  }

  // Declared before connection_ and so destroyed after it: the connection is gone before its
  // folder object is.
  storage_test::ScratchFolder folder_{"sqlite_command"};
  std::unique_ptr<SQLiteConnection> connection_;
};

TEST_F(SQLiteCommandTest, EachParameterTypeBindsItsValue) {
  struct Case {
    std::function<void(SQLiteCommand*)> bind;
    const char* type;
    SQLiteValue expected;
  };
  // Integers come back as int64_t whatever width was bound, and 1 << 40 needs more than 32 bits. A
  // nullopt text or blob is stored as null, whereas an empty blob stays a blob of length zero.
  const std::vector<Case> cases = {
      {[](SQLiteCommand* c) { c->BindNullParameter(":v"); }, "null", std::monostate{}},
      {[](SQLiteCommand* c) { c->BindInt32Parameter(":v", -7); }, "integer", int64_t{-7}},
      {[](SQLiteCommand* c) { c->BindInt64Parameter("@v", int64_t{1} << 40); }, "integer", int64_t{1} << 40},
      {[](SQLiteCommand* c) { c->BindRealParameter("$v", 2.5); }, "real", 2.5},
      {[](SQLiteCommand* c) { c->BindTextParameter(":v", "文字"); }, "text", std::string("文字")},
      {[](SQLiteCommand* c) { c->BindTextParameter(":v", std::nullopt); }, "null", std::monostate{}},
      {[](SQLiteCommand* c) { c->BindBlobParameter(":v", std::vector<uint8_t>{0, 1, 255}); }, "blob",
       std::vector<uint8_t>{0, 1, 255}},
      {[](SQLiteCommand* c) { c->BindBlobParameter(":v", std::vector<uint8_t>{}); }, "blob", std::vector<uint8_t>{}},
      {[](SQLiteCommand* c) { c->BindBlobParameter(":v", std::nullopt); }, "null", std::monostate{}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string name = cases[i].type;
    // The prefix character is part of a parameter's name in SQLite, so the SQL has to spell it as
    // the row's bind call does: "@v" in row 2, "$v" in row 3.
    std::string prefix = i == 2 ? "@v" : i == 3 ? "$v" : ":v";
    SQLiteCommand* insert = Command("insert into t(id, v) values(" + std::to_string(i) + ", " + prefix + ")");
    cases[i].bind(insert);
    EXPECT_EQ(insert->ExecuteNonQuery(), 1);
    SQLiteCommand* read = Command("select typeof(v), v from t where id = :id");
    read->BindInt32Parameter(":id", static_cast<int32_t>(i));
    QueryData* q = read->ExecuteQuery();
    // ASSERT, because the cells read below exist only if the row does.
    ASSERT_EQ(q->Rows, 1) << i;
    EXPECT_EQ(std::get<std::string>(q->GetData(0, 0)), cases[i].type) << i;
    EXPECT_EQ(q->GetData(0, 1), cases[i].expected) << i;
    q->Release();
  }
}

TEST_F(SQLiteCommandTest, TextIsBoundUpToItsFirstNul) {
  SQLiteCommand* insert = Command("insert into t(id, v) values(1, :v)");
  // The length is given because a plain literal would end at the NUL: 6 characters, the NUL and 5
  // more make 12. Only the first 6 are stored.
  insert->BindTextParameter(":v", std::string("before\0after", 12));
  insert->ExecuteNonQuery();
  EXPECT_EQ(std::get<std::string>(Command("select v from t")->ExecuteScalar()), "before");
}

TEST_F(SQLiteCommandTest, DuplicateParameterNamesAreMisuse) {
  SQLiteCommand* insert = Command("insert into t(id, v) values(1, :v)");
  insert->BindInt32Parameter(":v", 1);
  // The second bind is accepted without complaint; the conflict comes out when the command runs.
  insert->BindInt32Parameter(":v", 2);
  try {
    insert->ExecuteNonQuery();
    FAIL();
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::Misuse);
    EXPECT_STREQ(e.what(), "Conflict binding index for SQLiteParameter");
  }
  // The failed run still gave the command back, and the count below shows that it inserted
  // nothing.
  EXPECT_TRUE(insert->InPool);
  EXPECT_EQ(std::get<int64_t>(Command("select count(*) from t")->ExecuteScalar()), 0);
}

TEST_F(SQLiteCommandTest, ConflictsAreFoundAtLowAndHighIndices) {
  // 70 parameters: indices past 64 are checked apart from the low ones.
  std::string sql = "select ";
  // Builds "select :p1, :p2, ..., :p70". SQLite numbers named parameters in order of first
  // appearance, so :p70 has index 70.
  for (int i = 1; i <= 70; ++i) sql += (i > 1 ? ", :p" : ":p") + std::to_string(i);
  struct Case {
    const char* twice;  // bound a second time, or null
  };
  // One run without a conflict, one with it at index 3 and one at index 70, on either side of the
  // 64 boundary.
  for (const Case& c : {Case{nullptr}, Case{":p3"}, Case{":p70"}}) {
    SQLiteCommand* select = Command(sql);
    for (int i = 1; i <= 70; ++i) select->BindInt32Parameter(":p" + std::to_string(i), i);
    if (c.twice) select->BindInt32Parameter(c.twice, 0);
    if (c.twice) {
      EXPECT_THROW(select->ExecuteQuery(), SQLiteException) << c.twice;
      EXPECT_TRUE(select->InPool);
      // The throwing execution already returned the command to the pool, so it must not be used
      // again in this round.
      continue;
    }
    QueryData* q = select->ExecuteQuery();
    ASSERT_EQ(q->Data.size(), 70u);
    // Column i counts from 0 while the names count from 1, so column 69 holds 70.
    for (int i = 0; i < 70; ++i) EXPECT_EQ(q->GetData(0, i), SQLiteValue(int64_t{i + 1})) << i;
    q->Release();
  }
}

TEST_F(SQLiteCommandTest, ParameterMissingFromTheSqlIsIgnored) {
  SQLiteCommand* insert = Command("insert into t(id, v) values(1, :v)");
  // The name has no place in the SQL, so it is skipped and does not disturb the binding of :v.
  insert->BindTextParameter(":unused", "x");
  insert->BindTextParameter(":v", "y");
  EXPECT_EQ(insert->ExecuteNonQuery(), 1);
  EXPECT_EQ(std::get<std::string>(Command("select v from t")->ExecuteScalar()), "y");
}

TEST_F(SQLiteCommandTest, NonQueryRefusesRowsButAcceptsOk) {
  try {
    // A statement that yields a row is an error for ExecuteNonQuery, reported with the Row result.
    Command("select 1")->ExecuteNonQuery();
    FAIL();
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::Row);
  }
  // The exception to that rule is a row holding the text ok in lower case, which counts as success
  // with 0 rows changed. The next line shows that upper case does not qualify.
  EXPECT_EQ(Command("select 'ok'")->ExecuteNonQuery(), 0);
  EXPECT_THROW(Command("select 'OK'")->ExecuteNonQuery(), SQLiteException);
  try {
    Command("insert into nosuch values(1)")->ExecuteNonQuery();
    FAIL();
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::Error);
    EXPECT_STREQ(e.what(), "no such table: nosuch");
  }
  Command("insert into t(id, v) values(1, 'a')")->ExecuteNonQuery();
  try {
    // Repeats primary key 1, so the constraint stops it and the first row stays, which is the one
    // row the update below changes.
    Command("insert into t(id, v) values(1, 'b')")->ExecuteNonQuery();
    FAIL();
  } catch (const SQLiteException& e) {
    EXPECT_EQ(e.Result, Result::Constraint);
  }
  EXPECT_EQ(Command("update t set v = 'c'")->ExecuteNonQuery(), 1);
}

TEST_F(SQLiteCommandTest, ScalarIsTheFirstCellOrNone) {
  EXPECT_EQ(Command("select 42, 43")->ExecuteScalar(), SQLiteValue(int64_t{42}));
  // The table is empty, and having no row gives the same empty value as a null cell.
  EXPECT_EQ(Command("select v from t")->ExecuteScalar(), SQLiteValue());
  EXPECT_THROW(Command("select nothing from nowhere")->ExecuteScalar(), SQLiteException);
}

TEST_F(SQLiteCommandTest, QueryReadsNamesAndRowsInOrder) {
  for (int i = 0; i < 3; ++i) Command("insert into t(id, v) values(" + std::to_string(i) + ", 'v" + std::to_string(i) + "')")->ExecuteNonQuery();
  QueryData* q = Command("select id AS Id, v from t order by id")->ExecuteQuery();
  EXPECT_EQ(q->Names, (std::vector<std::string>{"Id", "v"}));
  EXPECT_EQ(q->Rows, 3);
  ASSERT_EQ(q->Data.size(), 6u);
  EXPECT_EQ(std::get<int64_t>(q->GetData(2, 0)), 2);
  EXPECT_EQ(std::get<std::string>(q->GetData(1, 1)), "v1");
  // Cells lie row after row in one list, so with 2 columns this reads position 1 * 2 + 2 = 4. In
  // the same way row 3 would be position 6, past the 6 cells, and column -1 of row 0 lies before
  // the list; both throw.
  EXPECT_EQ(std::get<int64_t>(q->GetData(1, 2)), 2);  // the column is not checked: the next row's first cell
  EXPECT_THROW(q->GetData(3, 0), std::out_of_range);
  EXPECT_THROW(q->GetData(0, -1), std::out_of_range);
  q->Release();
}

TEST_F(SQLiteCommandTest, ExecutionReturnsCommandAndParametersToTheirPools) {
  SQLiteCommand* first = Command("select :a");
  first->BindTextParameter(":a", "x");
  first->ExecuteScalar();
  // The pointer is still good after the release because pooled objects are kept alive, only
  // cleared.
  EXPECT_TRUE(first->InPool);
  EXPECT_TRUE(first->CommandText.empty());
  EXPECT_EQ(first->Parameters.Count(), 0u);
  // Warm pools hand the same objects back instead of making new ones.
  size_t commandsMade = SQLiteCommand::Pool.MadeCount();
  size_t textMade = SQLiteTextParameter::Pool.MadeCount();
  // Each round returns its command and parameter before the next one asks, so 50 rounds need no
  // new objects and both counts stay put.
  for (int i = 0; i < 50; ++i) {
    SQLiteCommand* c = Command("select :a");
    c->BindTextParameter(":a", "y");
    c->ExecuteScalar();
  }
  EXPECT_EQ(SQLiteCommand::Pool.MadeCount(), commandsMade);
  EXPECT_EQ(SQLiteTextParameter::Pool.MadeCount(), textMade);
  // A second release is harmless and a released command refuses to run.
  int32_t idle = SQLiteCommand::Pool.IdleCount();
  first->Release();
  EXPECT_EQ(SQLiteCommand::Pool.IdleCount(), idle);
  EXPECT_THROW(first->ExecuteNonQuery(), InvalidOperationException);
}

// Past the slots kept inside the command, of every kind, a script's parameter
// among them: each binds at its name's index, whatever the binding order.
TEST_F(SQLiteCommandTest, ManyParametersOfEveryKindBindByName) {
  const std::string longText(100, 't');  // beyond a string's inline room
  auto* script = SQLiteInt64Parameter::Create(":f", -5);
  // Taken while the script's parameter is in use, so its return shows as exactly one more idle
  // object at the end.
  const int32_t idleScripts = SQLiteInt64Parameter::Pool.IdleCount();
  SQLiteCommand* select = Command("select :a, :b, :c, :d, :e, :f, :g");
  // Bound in the order g, b, c, f, d, e, a, although the SQL gives :a index 1 and :g index 7.
  // Binding by position would mix up the values.
  select->BindTextParameter(":g", longText);
  select->BindBlobParameter(":b", std::vector<uint8_t>{9, 0, 9});
  select->BindInt64Parameter(":c", int64_t{3} << 33);
  select->BindParameter(script);
  select->BindRealParameter(":d", 0.25);
  select->BindNullParameter(":e");
  select->BindInt32Parameter(":a", 11);
  QueryData* q = select->ExecuteQuery();
  // Listed in the order of the SELECT, not in the order of binding.
  const std::vector<SQLiteValue> expected = {int64_t{11}, std::vector<uint8_t>{9, 0, 9}, int64_t{3} << 33, 0.25,
                                             std::monostate{}, int64_t{-5}, longText};
  EXPECT_EQ(q->Data, expected);
  q->Release();
  // The script's parameter went back to its own pool with the command.
  EXPECT_TRUE(script->InPool);
  EXPECT_FALSE(script->Bound);
  EXPECT_EQ(SQLiteInt64Parameter::Pool.IdleCount(), idleScripts + 1);
}

// A pooled command's slots keep their names and the indices those had in the
// last kept statement: the same command object made again for another text, or
// with other names in the same places, binds each value at its own name's index.
TEST_F(SQLiteCommandTest, ReusedCommandBindsAtTheIndicesOfItsNewTextAndNames) {
  struct Run {
    std::string sql;
    std::vector<std::string> names;  // bound in this order, values 1, 2, ...
    std::vector<SQLiteValue> expected;
  };
  const std::string ab = "select :a, :b", ba = "select :b, :a";
  // The two runs of a case share one command object. In the first case the second run binds :b to
  // 1 and :a to 2, so "select :a, :b" gives 2, 1; indices left over from the first run would give
  // 1, 2. A name left unbound reads as null, and in the last case :a is missing from the text and
  // its value is dropped.
  const std::vector<std::vector<Run>> cases = {
      {{ab, {":a", ":b"}, {int64_t{1}, int64_t{2}}}, {ab, {":b", ":a"}, {int64_t{2}, int64_t{1}}}},
      {{ab, {":a", ":b"}, {int64_t{1}, int64_t{2}}}, {ba, {":a", ":b"}, {int64_t{2}, int64_t{1}}}},
      {{ab, {":a"}, {int64_t{1}, std::monostate{}}}, {ab, {":b"}, {std::monostate{}, int64_t{1}}}},
      {{ab, {":a", ":b"}, {int64_t{1}, int64_t{2}}}, {"select :b", {":a", ":b"}, {int64_t{2}}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    SQLiteCommand* last = nullptr;
    for (const Run& run : cases[c]) {
      // The second run has to get the very object the first one used, or leftovers in its slots
      // would go untested.
      SQLiteCommand* command = last ? Again(last, run.sql) : Command(run.sql);
      for (size_t i = 0; i < run.names.size(); ++i) command->BindInt32Parameter(run.names[i], static_cast<int32_t>(i + 1));
      QueryData* q = command->ExecuteQuery();
      EXPECT_EQ(q->Data, run.expected) << c << " " << run.sql;
      q->Release();
      last = command;
    }
  }
}

// A script's parameter is bound by the name it has when the command runs.
TEST_F(SQLiteCommandTest, ScriptParameterBindsByItsNameAtExecution) {
  SQLiteCommand* first = Command("select :a, :b");
  first->BindParameter(SQLiteInt32Parameter::Create(":a", 7));
  QueryData* q = first->ExecuteQuery();
  EXPECT_EQ(q->Data, (std::vector<SQLiteValue>{int64_t{7}, std::monostate{}}));
  q->Release();
  SQLiteCommand* again = Again(first, "select :a, :b");
  SQLiteInt32Parameter* renamed = SQLiteInt32Parameter::Create(":a", 8);
  again->BindParameter(renamed);
  // Renamed after BindParameter but before the run: 8 lands at :b and :a stays null, although the
  // same command bound :a in its previous run.
  renamed->Name = ":b";
  q = again->ExecuteQuery();
  EXPECT_EQ(q->Data, (std::vector<SQLiteValue>{std::monostate{}, int64_t{8}}));
  q->Release();
}

// Slots are reused by the next command: a cleared slot carries nothing of the
// value, index or parameter it held.
TEST(SQLiteParameterSlotsTest, ClearedSlotsStartEmpty) {
  SQLiteParameterSlots slots;
  // Goes two past the inline slots so that both the inline ones and those beyond them get filled.
  for (size_t i = 0; i < SQLiteParameterSlots::kInline + 2; ++i) {
    SQLiteParameterSlot& slot = slots.Add(":p" + std::to_string(i));
    // Alternates text and blob so that clearing is tried on both kinds of value.
    if (i % 2) {
      slot.value = std::string("value");
    } else {
      slot.value = std::vector<uint8_t>{1};
    }
    slot.Index = static_cast<int32_t>(i + 1);
  }
  // One more slot for a caller-made parameter, which brings the total to kInline + 3, the number
  // filled again below.
  SQLiteParameterSlot& last = slots.Add({});
  SQLiteParameter* script = SQLiteNullParameter::Create(":s");
  script->Bound = true;
  last.value = script;
  // Clearing also hands the parameter held by the last slot back to its pool.
  slots.Clear();
  EXPECT_EQ(slots.Count(), 0u);
  EXPECT_TRUE(script->InPool);
  // Adding gives out the used slots again; anything left of the old value, index or parameter
  // would show in these checks.
  for (size_t i = 0; i < SQLiteParameterSlots::kInline + 3; ++i) {
    SQLiteParameterSlot& slot = slots.Add(":q");
    EXPECT_EQ(slot.Name(), ":q") << i;
    EXPECT_TRUE(std::holds_alternative<std::monostate>(slot.value)) << i;
    EXPECT_EQ(slot.Index, 0) << i;
    EXPECT_EQ(slot.Script(), nullptr) << i;
  }
  EXPECT_EQ(slots.Count(), SQLiteParameterSlots::kInline + 3);
}

TEST_F(SQLiteCommandTest, ReleasedQueryDataIsCleared) {
  QueryData* q = Command("select 1 as one")->ExecuteQuery();
  // Set by hand so that there is an error code for the release to clear.
  q->Error = 3;
  q->Release();
  int32_t idle = QueryData::Pool.IdleCount();
  // A second release must not put the object into the pool twice, or two takers could be given the
  // same one.
  q->Release();
  EXPECT_EQ(QueryData::Pool.IdleCount(), idle);
  // Released objects stay alive in the pool, cleared for the next taker.
  EXPECT_EQ(q->Rows, 0);
  EXPECT_EQ(q->Error, 0);
  EXPECT_TRUE(q->Names.empty());
  EXPECT_TRUE(q->Data.empty());
}

}  // namespace
