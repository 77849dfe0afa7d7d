#include "storage/query_data.h"

#include <stdexcept>

namespace SQLiteHelper {

QueryData* QueryData::Create() { return Pool.Take(); }

void QueryData::Release() {
  if (InPool) return;
  Error = 0;
  Rows = 0;
  Names.clear();
  Data.clear();
  Pool.Give(this);
}

const SQLiteValue& QueryData::GetData(int32_t x, int32_t y) const {
  int64_t index = static_cast<int64_t>(x) * static_cast<int64_t>(Names.size()) + y;
  if (index < 0 || index >= static_cast<int64_t>(Data.size()))
    throw std::out_of_range("QueryData index (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside the data");
  return Data[static_cast<size_t>(index)];
}

}  // namespace SQLiteHelper
