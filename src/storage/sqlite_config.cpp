/*
 * Gathers the settings for opening one database and derives two of them: a unique key from path
 * and flags, and a date style from the date format. The shorter constructors delegate to the full
 * one with the default open flags.
 */
#include "storage/sqlite_config.h"

#include <cstdio>

namespace SQLiteHelper {
namespace {

constexpr int kRoundtripKind = 128;

bool IsRoundTripFormat(const std::string& format) {
  return format == "o" || format == "O" || format == "r" || format == "R";
}

// The flags are padded to eight digits: "a.db" with the default flags, 0x2 | 0x4, gives
// "a.db_00000006".
std::string MakeUniqueKey(const std::string& path, SQLiteOpenFlags flags) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(flags));
  return path + "_" + hex;
}

}  // namespace

// Members are initialised in the order the class declares them. UniqueKey comes before
// DatabasePath, so the path is copied into the key before it is moved away. DateTimeStyle reads
// the member DateTimeStringFormat because the argument has been moved from by then.
SQLiteConfig::SQLiteConfig(std::string databasePath, SQLiteOpenFlags openFlags, bool storeDateTimeAsTicks, SQLiteKey key,
                           KeyAction preKeyAction, KeyAction postKeyAction, std::optional<std::string> vfsName,
                           std::string dateTimeStringFormat, bool storeTimeSpanAsTicks)
    : UniqueKey(MakeUniqueKey(databasePath, openFlags)),
      DatabasePath(std::move(databasePath)),
      StoreDateTimeAsTicks(storeDateTimeAsTicks),
      StoreTimeSpanAsTicks(storeTimeSpanAsTicks),
      DateTimeStringFormat(std::move(dateTimeStringFormat)),
      DateTimeStyle(IsRoundTripFormat(DateTimeStringFormat) ? kRoundtripKind : 0),
      Key(std::move(key)),
      OpenFlags(openFlags),
      PreKeyAction(std::move(preKeyAction)),
      PostKeyAction(std::move(postKeyAction)),
      VfsName(std::move(vfsName)) {}

SQLiteConfig::SQLiteConfig(std::string databasePath, bool storeDateTimeAsTicks)
    : SQLiteConfig(std::move(databasePath), kDefaultOpenFlags, storeDateTimeAsTicks) {}

SQLiteConfig::SQLiteConfig(std::string databasePath, bool storeDateTimeAsTicks, SQLiteKey key, KeyAction preKeyAction,
                           KeyAction postKeyAction, std::optional<std::string> vfsName)
    : SQLiteConfig(std::move(databasePath), kDefaultOpenFlags, storeDateTimeAsTicks, std::move(key),
                   std::move(preKeyAction), std::move(postKeyAction), std::move(vfsName)) {}

}  // namespace SQLiteHelper
