// Script reload for authors: the demo run from a copy of its script folder
// (--scripts DIR --watch). A changed script shows its new text within a
// second; a script that does not compile keeps the game running, is logged
// and is shown on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "demo_run.h"
#include "engine/asset.h"

namespace {

using namespace std::chrono_literals;

// Drives one host process through two edits of a private copy of the scripts and judges it by its
// log, its exit status and its last frame. SetUp starts the server and makes the copy, and Replace
// edits a file in it. The test waits for the log line that proves one state before it makes the
// next edit, so the order of the steps matters. The screenshot is read after the host has ended.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class ScriptReloadE2E : public demo_run::DemoFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    scripts_ = data_ / "lua";
    std::filesystem::copy(std::string(TEMBRA_SOURCE_DIR) + "/demo/content/lua", scripts_, std::filesystem::copy_options::recursive);
  }
  // Changes the first match only. A missing `from` fails here, so an edit that no longer fits the
  // demo's script is not mistaken for a reload that never came.
  void Replace(const std::string& file, const std::string& from, const std::string& to) {
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile((scripts_ / file).string(), text));
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << file;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(platform::WriteFileAtomic((scripts_ / file).string(), text));
  }
  std::filesystem::path scripts_;
};

TEST_F(ScriptReloadE2E, ChangedScriptShowsItsTextWithinASecondAndABrokenOneKeepsTheGame) {
  const std::string shot = (data_ / "end.png").string();
  host_ = std::make_unique<demo_run::HostProcess>(
      "", DemoArgs({"--scripts", scripts_.string(), "--watch", "--seconds", "60", "--screenshot", shot}), data_ / "host.log");
  ASSERT_TRUE(host_->WaitFor("[Demo] TitleScreen Awake on Screen_title: Tembra Shop", 40s)) << host_->Output();
  std::this_thread::sleep_for(300ms);

  Replace("game/screens.lua", "value = \"Tembra Shop\"", "value = \"Tembra Market\"");
  // The clock starts once the file is written. The wait allows 5 s although the limit is 1 s, so a
  // slow reload is reported with its time and not just as a missing line.
  const auto changed = std::chrono::steady_clock::now();
  ASSERT_TRUE(host_->WaitFor("[Demo] TitleScreen Awake on Screen_title: Tembra Market", 5s)) << host_->Output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed);
  EXPECT_LT(took.count(), 1000) << "the new text took " << took.count() << " ms";
  EXPECT_NE(host_->Output().find("[ScriptWatch] scripts changed in"), std::string::npos);

  // Taken after the good reload, so only a start caused by the broken edit can raise it.
  const size_t starts = Count(host_->Output(), "[LuaManager]Initialize");
  Replace("components/TitleScreen.lua", "function TitleScreen:Start() end", "function TitleScreen:Start( end");
  ASSERT_TRUE(host_->WaitFor("[ScriptWatch] the scripts do not compile, the game keeps running: components/TitleScreen.lua:", 5s))
      << host_->Output();
  // Gives an unwanted restart time to reach the log before the starts are counted again.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(Count(host_->Output(), "[LuaManager]Initialize"), starts) << "a script that does not compile restarted the game";

  host_->Stop();
  const std::optional<int> status = host_->Ended(15s);
  ASSERT_TRUE(status) << host_->Output();
  EXPECT_EQ(*status, 0) << "the old game kept running to the end\n" << host_->Output();
  // The last frame shows the error in red over the game.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(platform::ReadBinaryFile(shot, bytes));
  engine::Texture2D image;
  ASSERT_TRUE(image.LoadImage(bytes));
  int red = 0;
  // Only the top eighth of the picture is searched; each pixel that passes the test adds 1.
  for (int y = 0; y < image.height() / 8; ++y)
    for (int x = 0; x < image.width(); ++x) {
      const engine::Color p = image.GetPixel(x, y);
      red += p.r > 0.85f && p.g < 0.4f && p.b < 0.4f;
    }
  EXPECT_GT(red, 200) << "no error text at the top of the last frame";
}

}  // namespace
