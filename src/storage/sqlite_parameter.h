// Typed values bound to a statement by name. A command keeps the values of its
// own Bind* calls in place, in slots (SQLiteParameterSlot) that live and are
// reused with the command, so a bound value costs no object of its own. The
// typed SQLiteParameter objects are what scripts make and hold: each concrete
// type has its own pool, and one bound with SQLiteCommand::BindParameter fills
// a slot that refers to it; it belongs to that command and returns to its pool
// when the command is released.
// Thread: main thread only. Create never fails except for lack of memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/pool_queue.h"
#include "storage/sqlite_basic.h"

namespace SQLiteHelper {

class SQLiteParameter {
 public:
  virtual ~SQLiteParameter() = default;
  // Binds the value at `index`; SQLite's result is returned and otherwise ignored.
  virtual int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) = 0;
  // Clears the parameter and returns it to its type's pool.
  virtual void Release() = 0;

  SQLiteParameter* Next = nullptr;
  // As written in the SQL, prefix included (":id", "@id", "$id").
  std::string Name;
  bool InPool = false;
  // Bound to a command (set by SQLiteCommand::BindParameter, cleared on release).
  bool Bound = false;
};

// The shared Create/Release of the concrete types.
template <typename Self>
class PooledParameter : public SQLiteParameter {
 public:
  static Self* Take(std::string_view name) {
    Self* p = Pool.Take();
    p->Name.append(name);  // empty when taken; appending skips assign's overlap checks
    return p;
  }
  void Release() override {
    auto* self = static_cast<Self*>(this);
    if (self->InPool) return;
    self->Name.clear();
    self->Bound = false;
    self->ClearValue();
    Pool.Give(self);
  }
  static inline ObjectPool<Self> Pool;
};

class SQLiteNullParameter : public PooledParameter<SQLiteNullParameter> {
 public:
  static SQLiteNullParameter* Create(std::string_view name) { return Take(name); }
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override { return SQLiteBasic::BindNull(stmt, index); }
  void ClearValue() {}
};

class SQLiteInt32Parameter : public PooledParameter<SQLiteInt32Parameter> {
 public:
  static SQLiteInt32Parameter* Create(std::string_view name, int32_t value);
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override { return SQLiteBasic::BindInt(stmt, index, Value); }
  void ClearValue() { Value = 0; }
  int32_t Value = 0;
};

class SQLiteInt64Parameter : public PooledParameter<SQLiteInt64Parameter> {
 public:
  static SQLiteInt64Parameter* Create(std::string_view name, int64_t value);
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override {
    return SQLiteBasic::BindInt64(stmt, index, Value);
  }
  void ClearValue() { Value = 0; }
  int64_t Value = 0;
};

class SQLiteRealParameter : public PooledParameter<SQLiteRealParameter> {
 public:
  static SQLiteRealParameter* Create(std::string_view name, double value);
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override {
    return SQLiteBasic::BindDouble(stmt, index, Value);
  }
  void ClearValue() { Value = 0; }
  double Value = 0;
};

// Bound up to the first NUL character; none binds NULL.
class SQLiteTextParameter : public PooledParameter<SQLiteTextParameter> {
 public:
  static SQLiteTextParameter* Create(std::string_view name, std::optional<std::string> value);
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override;
  void ClearValue() { Value.reset(); }
  std::optional<std::string> Value;
};

// None binds NULL.
class SQLiteBlobParameter : public PooledParameter<SQLiteBlobParameter> {
 public:
  static SQLiteBlobParameter* Create(std::string_view name, std::optional<std::vector<uint8_t>> value);
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) override;
  void ClearValue() { Value.reset(); }
  std::optional<std::vector<uint8_t>> Value;
};

// One bound parameter of a command: a value held in place, or a parameter
// object a script made and bound. The value is one member (a variant) rather
// than a member per type: a queued transaction holds thousands of commands, and
// each slot's size is what every one of them writes and reads again. A cleared
// slot keeps its name, and the index that name was last found at in a kept
// statement, for the next command: a batch binding the same names to the same
// text finds them again without comparing them with the statement's.
struct SQLiteParameterSlot {
  // NULL, an integer (Int32 and Int64), a real, a text, a blob, or a script's
  // parameter. A text or blob of none binds NULL and is held as NULL.
  using Value = std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>, SQLiteParameter*>;

  // The script's parameter bound in this slot, or null.
  SQLiteParameter* Script() const {
    auto* script = std::get_if<SQLiteParameter*>(&value);
    return script ? *script : nullptr;
  }
  // As written in the SQL, prefix included.
  const std::string& Name() const {
    SQLiteParameter* script = Script();
    return script ? script->Name : name;
  }
  // Whether `name` is `other`; names are a few bytes, compared in line rather
  // than through a memcmp call.
  bool HasName(std::string_view other) const {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < other.size(); ++i)
      if (name[i] != other[i]) return false;
    return true;
  }
  // Binds the value at `index`; SQLite's result is returned and otherwise ignored.
  int32_t Bind(SQLiteBasic::StmtHandle stmt, int32_t index) const;
  // Empties the slot; a script's parameter goes back to its pool.
  void Clear();

  std::string name;
  // The index `name` has in the kept statement whose key is keptFor (0: none);
  // Add forgets it when the name changes. Never used for a script's parameter,
  // whose name is the script's to change.
  uint64_t keptFor = 0;
  Value value;
  int32_t keptIndex = 0;
  // Its index in the statement of its command, found while preparing; 0 when
  // the statement does not name it.
  int32_t Index = 0;
};

// A command's slots in binding order: the first few inside the command, more
// in a list that keeps its room across the command's uses.
class SQLiteParameterSlots {
 public:
  static constexpr size_t kInline = 4;

  // A cleared slot appended at the end, its name set. In line for the usual
  // case, an inline slot that already has the name.
  SQLiteParameterSlot& Add(std::string_view name) {
    if (count_ < kInline && inline_[count_].HasName(name)) return inline_[count_++];
    return AddRenamed(name);
  }
  SQLiteParameterSlot& operator[](size_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  const SQLiteParameterSlot& operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  size_t Count() const { return count_; }
  // Clears every slot in binding order.
  void Clear();

 private:
  SQLiteParameterSlot& AddRenamed(std::string_view name);

  size_t count_ = 0;  // first: read with the first slot
  std::array<SQLiteParameterSlot, kInline> inline_;
  std::vector<SQLiteParameterSlot> more_;
};

}  // namespace SQLiteHelper
