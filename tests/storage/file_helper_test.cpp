/*
 * Checks FileHelper::RemoveFile by its return value, the disk and the log lines. The tests work in
 * scratch folders and create a LogCapture before the call when lines matter, since it sees just
 * what is written while it lives. An empty or absent path gives a Log line, a refused delete an
 * Error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "log_capture.h"
#include "storage/file_helper.h"
#include "storage_fixture.h"

namespace {

using platform::LogType;

TEST(FileHelperTest, RemovesAnExistingFile) {
  storage_test::ScratchFolder folder("file_helper");
  std::ofstream(folder.File("a.txt")) << "x";
  EXPECT_TRUE(FileHelper::RemoveFile(folder.File("a.txt")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("a.txt")));
}

TEST(FileHelperTest, LogsWhyNothingWasRemoved) {
  storage_test::ScratchFolder folder("file_helper");
  storage_test::LogCapture log;
  EXPECT_FALSE(FileHelper::RemoveFile(""));
  EXPECT_TRUE(log.Has(LogType::Log, "file path is null"));
  EXPECT_FALSE(FileHelper::RemoveFile(folder.File("absent")));
  EXPECT_TRUE(log.Has(LogType::Log, "file not exist"));
}

TEST(FileHelperTest, FailedDeleteLogsTheError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete from read-only folders";
  storage_test::ScratchFolder folder("file_helper");
  std::filesystem::create_directories(folder.File("locked"));
  std::ofstream(folder.File("locked/f")) << "x";
  // Deleting a file needs write permission on its folder. Execute is kept so that the file can
  // still be looked up.
  std::filesystem::permissions(folder.File("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  storage_test::LogCapture log;
  EXPECT_FALSE(FileHelper::RemoveFile(folder.File("locked/f")));
  // Restored so that the folder's contents can be removed afterwards.
  std::filesystem::permissions(folder.File("locked"), std::filesystem::perms::owner_all);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].first, LogType::Error);
  EXPECT_EQ(log.Lines()[0].second.rfind("[File]delete file " + folder.File("locked/f") + " exception: ", 0), 0u);
}

}  // namespace
