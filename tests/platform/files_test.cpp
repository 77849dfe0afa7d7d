/*
 * Checks whole-file writing and reading against the real file system: a second write must replace
 * the first and leave one file behind, and reading a missing path must return false.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(Files, AtomicWriteReplacesContentAndLeavesNoTemporary) {
  auto dir = std::filesystem::temp_directory_path() / ("tembra_files_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // The directory sub does not exist yet, so the first write also has to create it.
  std::string path = (dir / "sub" / "f.txt").string();
  ASSERT_TRUE(platform::WriteFileAtomic(path, "first"));
  ASSERT_TRUE(platform::WriteFileAtomic(path, "second"));
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(path, text));
  EXPECT_EQ(text, "second");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "sub")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
  std::filesystem::remove_all(dir);
}

TEST(Files, MissingFileReadsAsFailure) {
  std::string text;
  EXPECT_FALSE(platform::ReadTextFile("/nonexistent/x", text));
}

}  // namespace
