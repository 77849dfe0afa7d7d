/*
 * Fills parameters taken from their type's pool and binds the optional ones, where a missing value
 * becomes SQL NULL.
 */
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

}  // namespace SQLiteHelper
