#include "storage/sqlite_parameter.h"

namespace SQLiteHelper {

// Take hands out a parameter with its name set; Value must be written here, since a pooled object
// is reused.
SQLiteInt32Parameter* SQLiteInt32Parameter::Create(std::string_view name, int32_t value) {
  SQLiteInt32Parameter* p = Take(name);
  p->Value = value;
  return p;
}

SQLiteInt64Parameter* SQLiteInt64Parameter::Create(std::string_view name, int64_t value) {
  SQLiteInt64Parameter* p = Take(name);
  p->Value = value;
  return p;
}

SQLiteRealParameter* SQLiteRealParameter::Create(std::string_view name, double value) {
  SQLiteRealParameter* p = Take(name);
  p->Value = value;
  return p;
}

SQLiteTextParameter* SQLiteTextParameter::Create(std::string_view name, std::optional<std::string> value) {
  SQLiteTextParameter* p = Take(name);
  p->Value = std::move(value);
  return p;
}

int32_t SQLiteTextParameter::Bind(SQLiteBasic::StmtHandle stmt, int32_t index) {
  // Only a missing value binds NULL; an empty string goes on to BindText.
  if (!Value) return SQLiteBasic::BindNull(stmt, index);
  return SQLiteBasic::BindText(stmt, index, *Value, -1, SQLiteBasic::NegativePointer);
}

SQLiteBlobParameter* SQLiteBlobParameter::Create(std::string_view name, std::optional<std::vector<uint8_t>> value) {
  SQLiteBlobParameter* p = Take(name);
  p->Value = std::move(value);
  return p;
}

int32_t SQLiteBlobParameter::Bind(SQLiteBasic::StmtHandle stmt, int32_t index) {
  if (!Value) return SQLiteBasic::BindNull(stmt, index);
  // The byte count is passed explicitly because a blob may contain zero bytes anywhere, unlike the
  // text above.
  return SQLiteBasic::BindBlob(stmt, index, *Value, static_cast<int32_t>(Value->size()), SQLiteBasic::NegativePointer);
}

int32_t SQLiteParameterSlot::Bind(SQLiteBasic::StmtHandle stmt, int32_t index) const {
  // SQLite binds a 32-bit integer as the 64-bit one it widens to.
  if (const auto* integer = std::get_if<int64_t>(&value)) return SQLiteBasic::BindInt64(stmt, index, *integer);
  if (const auto* real = std::get_if<double>(&value)) return SQLiteBasic::BindDouble(stmt, index, *real);
  if (const auto* text = std::get_if<std::string>(&value))
    return SQLiteBasic::BindText(stmt, index, *text, -1, SQLiteBasic::NegativePointer);
  if (const auto* blob = std::get_if<std::vector<uint8_t>>(&value))
    return SQLiteBasic::BindBlob(stmt, index, *blob, static_cast<int32_t>(blob->size()), SQLiteBasic::NegativePointer);
  if (SQLiteParameter* script = Script()) return script->Bind(stmt, index);
  return SQLiteBasic::BindNull(stmt, index);
}

void SQLiteParameterSlot::Clear() {
  if (SQLiteParameter* script = Script()) script->Release();
  value.emplace<std::monostate>();
  Index = 0;
}

SQLiteParameterSlot& SQLiteParameterSlots::AddRenamed(std::string_view name) {
  if (count_ >= kInline && count_ - kInline == more_.size()) more_.emplace_back();
  SQLiteParameterSlot& slot = (*this)[count_++];
  if (!slot.HasName(name)) {
    slot.name.assign(name);
    slot.keptFor = 0;
  }
  return slot;
}

void SQLiteParameterSlots::Clear() {
  for (size_t i = 0; i < count_; ++i) (*this)[i].Clear();
  count_ = 0;
}

}  // namespace SQLiteHelper
