/*
 * Puts atomic file writes, and the sweep that removes temporaries left by interrupted writes, to
 * the test on the real file system. A fixture test fills a folder of its own, by hand or through
 * WriteFileAtomic, and mostly compares the complete set of names left there, so a file too many
 * fails as surely as one too few. The later tests run the sweep beside a held lock, a writing
 * thread and killed child processes, where taking the wrong file would damage a save.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name in the folder name keep test programs running side by side, and the
    // tests of one program, out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("tembra_files_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, so the file is written and closed by the end of the statement, and
  // no open descriptor is left for a sweep to meet.
  void Touch(const std::string& name, const std::string& text = "left over") const { std::ofstream(dir_ / name) << text; }
  std::set<std::string> Names() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesContentAndLeavesNoTemporary) {
  // SetUp makes only dir_, so the first write has to create the folder sub as well.
  std::string path = Path("sub/f.txt");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "first"));
  ASSERT_TRUE(platform::WriteFileAtomic(path, "second"));
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(path, text));
  EXPECT_EQ(text, "second");
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir_ / "sub")) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST(Files, MissingFileReadsAsFailure) {
  std::string text;
  EXPECT_FALSE(platform::ReadTextFile("/nonexistent/x", text));
}

TEST_F(FilesTest, SweepRemovesOnlyTheTemporariesOfTheNamedFile) {
  Touch("prefs.json", "{}");
  // Just the first two names are the file's name, .tmp and then digits up to the end, which is why
  // the sweep below counts 2.
  for (const char* name : {"prefs.json.tmp42", "prefs.json.tmp16777215", "prefs.json.tmp",
                           "prefs.json.tmp12x", "prefs.json.tmp-1", "prefs.json.bad", "other.json.tmp7",
                           "prefs.json.new.tmp9", "xprefs.json.tmp3"})
    Touch(name);
  fs::create_directory(dir_ / "prefs.json.tmp5");  // a folder is never ours
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(Path("prefs.json")), 2);
  EXPECT_EQ(Names(), (std::set<std::string>{"prefs.json", "prefs.json.tmp", "prefs.json.tmp12x", "prefs.json.tmp-1",
                                            "prefs.json.bad", "other.json.tmp7", "prefs.json.new.tmp9",
                                            "xprefs.json.tmp3", "prefs.json.tmp5"}));
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(Path("prefs.json"), text));
  EXPECT_EQ(text, "{}");
  // A folder that does not exist counts as nothing to sweep, not as an error.
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(Path("missing-folder/prefs.json")), 0);
}

TEST_F(FilesTest, SweepByPredicateTakesEveryDestinationItAccepts) {
  for (const char* name : {"catalog_1.0.json.new.tmp1", "catalog_2.0.hash.new.tmp22", "catalog_2.0.json.tmp3", "notes.txt.tmp4"})
    Touch(name);
  // The predicate is given the name without .tmp and its digits: catalog_1.0.json.new.tmp1 is
  // judged as catalog_1.0.json.new and accepted, catalog_2.0.json.tmp3 as catalog_2.0.json and
  // refused.
  auto isCatalogNew = [](std::string_view n) { return n.starts_with("catalog_") && n.ends_with(".new"); };
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(dir_.string(), isCatalogNew), 2);
  EXPECT_EQ(Names(), (std::set<std::string>{"catalog_2.0.json.tmp3", "notes.txt.tmp4"}));
}

// A temporary whose writer still holds it, as another process's save in
// progress does, stays; once let go it is a leftover like any other.
TEST_F(FilesTest, SweepLeavesATemporaryItsWriterStillHolds) {
  Touch("prefs.json.tmp77");
  int fd = ::open(Path("prefs.json.tmp77").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so a sweep that opens the file anew
  // conflicts with it even inside this process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(Path("prefs.json")), 0);
  EXPECT_TRUE(fs::exists(Path("prefs.json.tmp77")));
  ::close(fd);
  EXPECT_EQ(platform::RemoveLeftoverTemporaries(Path("prefs.json")), 1);
  EXPECT_FALSE(fs::exists(Path("prefs.json.tmp77")));
}

// Saves of this process run while sweeps run beside them: no save is lost or torn.
TEST_F(FilesTest, SweepsBesideLiveWritersNeverBreakASave) {
  const std::string path = Path("prefs.json");
  const std::string big(256 << 10, 'x');
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i)
      if (!platform::WriteFileAtomic(path, std::to_string(i) + big)) ++failures;
    done = true;
  });
  int sweeps = 0;
  while (!done && sweeps < 1'000'000) {
    platform::RemoveLeftoverTemporaries(path);
    ++sweeps;
  }
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  std::string text;
  ASSERT_TRUE(platform::ReadTextFile(path, text));
  EXPECT_EQ(text, "59" + big);
  EXPECT_EQ(Names(), (std::set<std::string>{"prefs.json"}));
}

// A writer killed at arbitrary instants: the destination always holds a
// whole version, and the sweep leaves nothing but the destination.
TEST_F(FilesTest, WritersKilledMidWriteLeaveTemporariesTheSweepRemoves) {
  const std::string path = Path("prefs.json");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "v-start"));
  const std::string body(1 << 20, 'p');
  int leftovers = 0;
  for (int run = 0; run < 40; ++run) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop and so never returns into the test framework; only
      // SIGKILL ends it, which gives it no chance to tidy up.
      for (int i = 0;; ++i) platform::WriteFileAtomic(path, "v" + std::to_string(i) + body);
    }
    // The pause runs from 500 to under 7500 microseconds and differs from run to run: run 1 waits
    // 500 + 997 = 1497, run 8 waits 500 + 7976 % 7000 = 1476.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 997 * run % 7000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // One is taken off for the destination. Leftovers of earlier runs that are still there count
    // again, so the sum only tells none from some.
    leftovers += static_cast<int>(Names().size()) - 1;
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(path, text));
    EXPECT_TRUE(text == "v-start" || (text.size() > body.size() && text.ends_with(body))) << "a torn file of " << text.size() << " bytes";
  }
  EXPECT_GT(leftovers, 0) << "no kill landed mid-write: the case shows nothing";
  platform::RemoveLeftoverTemporaries(path);
  EXPECT_EQ(Names(), (std::set<std::string>{"prefs.json"}));
}

}  // namespace
