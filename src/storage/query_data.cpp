/*
 * Takes query results from the shared pool and returns them emptied.
 */
#include "storage/query_data.h"

#include <stdexcept>

namespace SQLiteHelper {

QueryData* QueryData::Create() { return Pool.Take(); }

void QueryData::Release() {
  if (InPool) return;
  // Cleared before Give, because Take hands objects out as they are.
  Error = 0;
  Rows = 0;
  Names.clear();
  Data.clear();
  Pool.Give(this);
}

void QueryData::OutOfRange(int32_t x, int32_t y) {
  throw std::out_of_range("QueryData index (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the data");
}

}  // namespace SQLiteHelper
