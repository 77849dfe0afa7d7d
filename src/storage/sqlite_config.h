// How to open one database: path, flags, key and the hooks around keying.
// Thread: main thread. Immutable after construction; copying is cheap enough for
// the few times a database is opened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage/sqlite_basic.h"

namespace SQLiteHelper {

class SQLiteConnection;

// The encryption key: none, a passphrase, or 32 raw key bytes.
using SQLiteKey = std::variant<std::monostate, std::string, std::vector<uint8_t>>;

class SQLiteConfig {
 public:
  using KeyAction = std::function<void(SQLiteConnection&)>;

  static constexpr const char* DateTimeSqliteDefaultFormat = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fff";

  SQLiteConfig(std::string databasePath, SQLiteOpenFlags openFlags, bool storeDateTimeAsTicks, SQLiteKey key = {},
               KeyAction preKeyAction = {}, KeyAction postKeyAction = {}, std::optional<std::string> vfsName = {},
               std::string dateTimeStringFormat = DateTimeSqliteDefaultFormat, bool storeTimeSpanAsTicks = true);
  explicit SQLiteConfig(std::string databasePath, bool storeDateTimeAsTicks = true);
  SQLiteConfig(std::string databasePath, bool storeDateTimeAsTicks, SQLiteKey key, KeyAction preKeyAction,
               KeyAction postKeyAction, std::optional<std::string> vfsName);

  // The path, "_", and the flags as eight upper-case hexadecimal digits.
  std::string UniqueKey;
  std::string DatabasePath;
  bool StoreDateTimeAsTicks;
  bool StoreTimeSpanAsTicks;
  std::string DateTimeStringFormat;
  // 128 (keep the time-zone kind) for the round-trip formats "o" and "r", else 0.
  int DateTimeStyle;
  SQLiteKey Key;
  SQLiteOpenFlags OpenFlags;
  KeyAction PreKeyAction;
  KeyAction PostKeyAction;
  std::optional<std::string> VfsName;
};

}  // namespace SQLiteHelper
