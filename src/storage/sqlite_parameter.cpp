#include "storage/sqlite_parameter.h"

namespace SQLiteHelper {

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
  return SQLiteBasic::BindBlob(stmt, index, *Value, static_cast<int32_t>(Value->size()), SQLiteBasic::NegativePointer);
}

int32_t SQLiteParameterSlot::Bind(SQLiteBasic::StmtHandle stmt, int32_t index) const {
  switch (kind) {
    case Kind::Null: return SQLiteBasic::BindNull(stmt, index);
    case Kind::Int32: return SQLiteBasic::BindInt(stmt, index, static_cast<int32_t>(integer));
    case Kind::Int64: return SQLiteBasic::BindInt64(stmt, index, integer);
    case Kind::Real: return SQLiteBasic::BindDouble(stmt, index, real);
    case Kind::Text:
      if (!text) return SQLiteBasic::BindNull(stmt, index);
      return SQLiteBasic::BindText(stmt, index, *text, -1, SQLiteBasic::NegativePointer);
    case Kind::Blob:
      if (!blob) return SQLiteBasic::BindNull(stmt, index);
      return SQLiteBasic::BindBlob(stmt, index, *blob, static_cast<int32_t>(blob->size()), SQLiteBasic::NegativePointer);
    case Kind::Script: return script->Bind(stmt, index);
  }
  return 0;
}

void SQLiteParameterSlot::Clear() {
  if (kind == Kind::Script) script->Release();
  kind = Kind::Null;
  Index = 0;
  text.reset();
  blob.reset();
  script = nullptr;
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
