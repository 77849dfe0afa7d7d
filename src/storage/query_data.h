// The result of a query handed to scripts: column names and the cells row after
// row. Pooled: the caller owns a result from Create (or ExecuteQuery/Query) until
// it calls Release; a second Release is ignored.
// Thread: main thread only. GetData throws std::out_of_range outside Data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/pool_queue.h"
#include "storage/sqlite_basic.h"

namespace SQLiteHelper {

class QueryData {
 public:
  static QueryData* Create();
  void Release();

  // Row x, column y, both from 0. The column is not checked against Names.
  const SQLiteValue& GetData(int32_t x, int32_t y) const {
    const int64_t index = static_cast<int64_t>(x) * static_cast<int64_t>(Names.size()) + y;
    if (index < 0 || index >= static_cast<int64_t>(Data.size())) OutOfRange(x, y);
    return Data[static_cast<size_t>(index)];
  }

  QueryData* Next = nullptr;
  // 0, or the error class of SQLiteDatabase::HandleException.
  int32_t Error = 0;
  int32_t Rows = 0;
  std::vector<std::string> Names;
  std::vector<SQLiteValue> Data;
  bool InPool = false;

  static inline ObjectPool<QueryData> Pool;

 private:
  [[noreturn]] static void OutOfRange(int32_t x, int32_t y);
};

}  // namespace SQLiteHelper
