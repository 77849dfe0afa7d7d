// PathHelper, CDNLoader and CDNWriter on real files.
#include <sys/stat.h>

#include "cdn_fixture.h"
#include "content/cdn_loader.h"
#include "content/cdn_writer.h"
#include "engine/asset.h"
#include "platform/path_helper.h"
#include "storage/crypt.h"

namespace cdn_test {
namespace {

// A real PNG of the given size (the engine's own encoder).
std::vector<uint8_t> Png(int width, int height) {
  // Red stays at 0.5 while green follows x and blue follows y, so pixels differ and a 5 by 7 image
  // reaches at most 0.4 and 0.6, inside the 0 to 1 range.
  engine::Texture2D texture(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) texture.SetPixel(x, y, {0.5f, x / 10.0f, y / 10.0f, 1});
  return texture.EncodeToPNG();
}

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class CdnFilesTest : public CdnTest {
 protected:
  // Runs one asynchronous write to its callback.
  bool Write(const std::string& path, std::optional<std::vector<uint8_t>> bytes) {
    // Empty means the callback has not run yet, which a plain bool could not tell apart from a
    // write that reported false.
    std::optional<bool> result;
    CDNWriter::WriteFileBytesAsync(path, std::move(bytes), [&](bool ok) { result = ok; });
    // The callback is awaited by draining the main-thread queue. This is EXPECT and not ASSERT
    // because ASSERT returns without a value and cannot be used in a function that returns bool; a
    // timeout therefore fails the test and also yields false.
    EXPECT_TRUE(DrainUntil([&] { return result.has_value(); })) << path;
    return result.value_or(false);
  }
};

TEST_F(CdnFilesTest, PathsAreTheDataFolderAndItsCdnFolder) {
  // Both paths must end in a slash, since tests here append names such as "Data/none.bytes"
  // directly to the result.
  EXPECT_EQ(PathHelper::GetWritablePath(), (root_ / "data").string() + "/");
  EXPECT_EQ(PathHelper::GetCdnPath(), (root_ / "data").string() + "/cdn/");
}

TEST_F(CdnFilesTest, CheckPngImageAcceptsOnlyACompleteLookingPng) {
  const std::vector<uint8_t> png = Png(4, 3);
  // A PNG ends in 0x60 0x82, so losing one byte is enough to break the ending while the start
  // stays intact.
  std::vector<uint8_t> truncated(png.begin(), png.end() - 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool png;
  };
  // The check looks at the two bytes at each end and needs more than four in total: 89 50 60 82 is
  // refused, yet one arbitrary byte in the middle makes it pass. The last two cases each break
  // just one end.
  const Case cases[] = {
      {"empty", {}, false},
      {"exactly four bytes", {0x89, 0x50, 0x60, 0x82}, false},
      {"five bytes with both ends", {0x89, 0x50, 0x00, 0x60, 0x82}, true},
      {"a real image", png, true},
      {"a real image cut short", truncated, false},
      {"another format's start", {0xff, 0xd8, 0xff, 0x60, 0x82}, false},
      {"a PNG start with another end", {0x89, 0x50, 0x4e, 0x47, 0x00}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CDNLoader::CheckPngImage(c.data), c.png) << c.name;
}

TEST_F(CdnFilesTest, LoadTextUnscramblesOnlyBytesFilesOfADataFolder) {
  const std::string plain = "{\"coins\": 12}";
  // CryptBytes changes its argument in place, so it works on a copy and the plain text remains
  // available as the expected value.
  std::string scrambled = plain;
  Crypt::CryptBytes(scrambled);
  struct Case {
    const char* file;
    std::string stored;
    std::string expected;
  };
  // Unscrambling needs both the Data folder and the .bytes ending; the second and third cases each
  // lack one and get the stored bytes back unchanged. The last case shows that text which was
  // never scrambled also survives loading from a matching path.
  const Case cases[] = {
      {"Data/x.bytes", scrambled, plain},
      {"Other/x.bytes", scrambled, scrambled},
      {"Data/x.json", scrambled, scrambled},
      {"Data/plain.bytes", plain, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = fs::path(PathHelper::GetCdnPath()) / c.file;
    WriteAll(path, c.stored);
    std::optional<std::string> text;
    bool called = false;
    CDNLoader::LoadText(path.string(), [&](std::optional<std::string> t) {
      called = true;
      text = std::move(t);
    });
    // Nothing drains the queue between the call and this check, so LoadText has to run its
    // callback before it returns.
    ASSERT_TRUE(called);
    ASSERT_TRUE(text.has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the scrambled bytes, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(*text == c.expected);
  }
  const std::string missing = PathHelper::GetCdnPath() + "Data/none.bytes";
  bool called = false;
  CDNLoader::LoadText(missing, [&](std::optional<std::string> t) {
    called = true;
    EXPECT_FALSE(t.has_value());
  });
  EXPECT_TRUE(called);
  // The expected line has no "W:" or "E:" in front, so a missing file must be logged as an
  // ordinary message and not as a warning or error.
  EXPECT_TRUE(Logged("CDNLoader LoadText " + missing + " not exist")) << LogText();
}

TEST_F(CdnFilesTest, LoadImageGivesASpriteOverTheWholeImageOrNull) {
  const std::vector<uint8_t> png = Png(5, 7);
  // Starts with 89 50, ends with 60 82 and is seven bytes long, so CheckPngImage accepts it; the
  // null sprite must then come from a later step.
  std::vector<uint8_t> passesTheCheckOnly = {0x89, 0x50, 1, 2, 3, 0x60, 0x82};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool sprite;
  };
  const Case cases[] = {
      {"a PNG", png, true},
      {"a PNG cut short", std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size()) / 2), false},
      {"undecodable bytes that look complete", passesTheCheckOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root_ / "image.png";
    WriteAll(path, AsText(c.bytes));
    // A non-null marker that is not a real object: if the callback never ran, the cases that
    // expect null would fail instead of passing by accident.
    engine::Sprite* sprite = reinterpret_cast<engine::Sprite*>(1);
    CDNLoader::LoadImage(path.string(), [&](engine::Sprite* s) { sprite = s; });
    ASSERT_EQ(sprite != nullptr, c.sprite);
    if (sprite) {
      ASSERT_NE(sprite->texture(), nullptr);
      // Width 5 and height 7 differ on purpose, so swapped dimensions are noticed. In the sprite's
      // rect, z holds the width and w the height.
      EXPECT_EQ(sprite->texture()->width(), 5);
      EXPECT_EQ(sprite->texture()->height(), 7);
      EXPECT_EQ(sprite->rect().x, 0);
      EXPECT_EQ(sprite->rect().z, 5);
      EXPECT_EQ(sprite->rect().w, 7);
      // The texture goes first because its pointer is read from the sprite, which must still exist
      // at that point.
      engine::Resources::Destroy(sprite->texture());
      engine::Resources::Destroy(sprite);
    }
  }
  const std::string missing = (root_ / "none.png").string();
  engine::Sprite* sprite = reinterpret_cast<engine::Sprite*>(1);
  CDNLoader::LoadImage(missing, [&](engine::Sprite* s) { sprite = s; });
  EXPECT_EQ(sprite, nullptr);
  EXPECT_TRUE(Logged("CDNLoader LoadImage " + missing + " not exist")) << LogText();
}

TEST_F(CdnFilesTest, WriteCreatesTheFolderAndReplacesAnOldFileWithoutLeavingItsTemporaryFile) {
  // Two folder levels are missing here, so the first write has to create both.
  const fs::path target = fs::path(PathHelper::GetCdnPath()) / "new" / "deeper" / "table.json";
  ASSERT_TRUE(Write(target.string(), Bytes("first")));
  EXPECT_EQ(ReadAll(target), "first");
  ASSERT_TRUE(Write(target.string(), Bytes("second, longer")));
  EXPECT_EQ(ReadAll(target), "second, longer");
  // Comparing the whole folder, not just the target, proves that temp_table.json is gone after the
  // second write.
  EXPECT_EQ(Tree(target.parent_path()), (std::vector<std::pair<std::string, std::string>>{{"table.json", "second, longer"}}));
  EXPECT_EQ(CDNWriter::GetTempFilePath(target.string()), (target.parent_path() / "temp_table.json").string());
}

TEST_F(CdnFilesTest, WritesCompleteInCallOrder) {
  const std::string target = (root_ / "order.txt").string();
  std::vector<int> done;
  // All five writes are queued before the first drain, so they compete for the same target and
  // temporary name. The index is captured by value because the loop variable has changed by the
  // time a callback runs.
  for (int i = 0; i < 5; ++i)
    CDNWriter::WriteFileBytesAsync(target, Bytes("write " + std::to_string(i)), [&done, i](bool ok) {
      EXPECT_TRUE(ok);
      done.push_back(i);
    });
  ASSERT_TRUE(DrainUntil([&] { return done.size() == 5; }));
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(ReadAll(target), "write 4");
}

TEST_F(CdnFilesTest, RefusedAndFailedWritesAreLoggedAndKeepTheOldFile) {
  const fs::path old = root_ / "kept" / "file.txt";
  WriteAll(old, "old content");
  // A target folder that cannot take the temporary file.
  const fs::path locked = root_ / "locked";
  fs::create_directories(locked);
  // The file must go in before the folder becomes read-only. The checks below are EXPECTs, so a
  // failed one still reaches the chmod that restores 0755, which lets the fixture delete the
  // folder.
  WriteAll(locked / "file.txt", "locked old");
  ::chmod(locked.c_str(), 0555);
  const bool asRoot = ::geteuid() == 0;  // root writes into read-only folders anyway

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::vector<uint8_t>> bytes;
    std::string error;  // "" for a write failure, whose line names the path
  };
  // The first three cases are refused with a fixed message. The last passes those checks but fails
  // while writing, because "kept" is a folder that already holds file.txt and a file cannot take
  // its place.
  const Case cases[] = {
      {"no path", "", Bytes("x"), "[File][CDNWriter]write file error: content or path is null"},
      {"no content", old.string(), std::nullopt, "[File][CDNWriter]write file error: content or path is null"},
      {"a root", "/", Bytes("x"), "[File][CDNWriter]write file error: directory is null"},
      {"a folder in the way", (root_ / "kept").string(), Bytes("x"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases expect the same message, so a line left from one could satisfy the
    // other.
    log_.clear();
    EXPECT_FALSE(Write(c.path, c.bytes));
    if (!c.error.empty()) {
      EXPECT_TRUE(Logged("E:" + c.error)) << LogText();
    } else {
      // Only the start of the line is compared, since the text after "exception: " depends on the
      // system's error.
      const std::string prefix = "E:[File][CDNWriter]write file " + c.path + " exception: ";
      EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; })) << LogText();
    }
  }
  EXPECT_EQ(ReadAll(old), "old content");
  if (!asRoot) {
    EXPECT_FALSE(Write((locked / "file.txt").string(), Bytes("new")));
    EXPECT_EQ(ReadAll(locked / "file.txt"), "locked old");
  }
  ::chmod(locked.c_str(), 0755);
  log_.clear();
  EXPECT_EQ(CDNWriter::GetTempFilePath("/"), "");
  EXPECT_TRUE(Logged("E:[File][CDNWriter]write file error: directory is null")) << LogText();
}

TEST_F(CdnFilesTest, ReplaceFileMovesTheNewFileInOrKeepsTheOldOne) {
  const fs::path target = root_ / "target.txt";
  WriteAll(target, "old");
  struct Case {
    const char* name;
    std::string temp;  // written first when not empty
    bool ok;
    std::string after;
  };
  // Order matters: the failing case must leave "old" in place, and the second case then replaces
  // it.
  const Case cases[] = {
      {"temporary file missing", "", false, "old"},
      {"temporary file present", "new", true, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = CDNWriter::GetTempFilePath(target.string());
    if (!c.temp.empty()) WriteAll(temp, c.temp);
    log_.clear();
    std::optional<std::pair<bool, std::string>> result;
    CDNWriter::ReplaceFile(target.string(), temp, [&](bool ok, const std::string& error) { result.emplace(ok, error); });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, c.ok);
    // The error text is empty exactly when the replacement succeeded.
    EXPECT_EQ(result->second.empty(), c.ok);
    EXPECT_EQ(ReadAll(target), c.after);
    // Holds in both cases: the temporary file was either never written or has been moved onto the
    // target.
    EXPECT_FALSE(fs::exists(temp));
    if (!c.ok) {
      EXPECT_TRUE(Logged("E:[File][CDNWriter]ReplaceFile file " + target.string() + " exception: " + result->second))
          << LogText();
    }
  }
}

TEST_F(CdnFilesTest, CreateDirectoryIfNotExistMakesOnlyTheFolderPart) {
  const fs::path file = root_ / "a" / "b" / "c.txt";
  CDNWriter::CreateDirectoryIfNotExist(file.string());
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  EXPECT_FALSE(fs::exists(file));
  CDNWriter::CreateDirectoryIfNotExist("");            // nothing to do
  CDNWriter::CreateDirectoryIfNotExist("bare-name");   // no folder part
  // A bare name is relative to the working directory, so a folder made by mistake would appear
  // there and not under root_.
  EXPECT_FALSE(fs::exists("bare-name"));
}

}  // namespace
}  // namespace cdn_test
