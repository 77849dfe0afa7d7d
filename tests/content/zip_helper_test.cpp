// ZipHelper against Python's zipfile module: archives we write are read back
// by it, archives it writes (hostile ones included) are unpacked by us.
#include "cdn_fixture.h"
#include "content/zip_helper.h"

namespace cdn_test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Each test builds its sources, archives and targets below root_, so one look at that folder shows
// everything an unpack wrote. Python acts as the independent second implementation, in both
// directions. The limits of ZipHelper are static, so the destructor puts back the values a test
// may have lowered; otherwise they would carry over into the tests that run next.
class ZipHelperTest : public CdnTest {
 protected:
  ~ZipHelperTest() override {
    ZipHelper::MaxExpandedBytes = kDefaultExpanded;
    ZipHelper::MaxEntries = kDefaultEntries;
  }
  // Writes `path` with Python: `body` is code run with `z`, an open ZipFile.
  void PythonArchive(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // The body is pasted under the `with` statement, so its lines must be indented by four spaces
    // or more.
    PythonRun run = RunPython("import zipfile, zlib\nwith zipfile.ZipFile(" + PyString(path.string()) +
                            ", 'w', zipfile.ZIP_DEFLATED) as z:\n" + body,
                        root_);
    // A failed ASSERT leaves only this helper; the calling test goes on without a usable archive.
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // Everything below the test's root except the archives and the script.
  Files Outside() const {
    // The target folder lies below root_ as well, so a half-finished unpack shows up here just
    // like a file that escaped.
    Files all = Tree(root_);
    std::erase_if(all, [](auto& f) { return f.first.ends_with(".zip") || f.first == "script.py"; });
    return all;
  }
  static void WriteTree(const fs::path& root, const Files& files) {
    for (const auto& [name, content] : files) WriteAll(root / name, content);
  }

  // Copied during static initialisation, before a test body can change the limits.
  static inline const int64_t kDefaultExpanded = ZipHelper::MaxExpandedBytes;
  static inline const int64_t kDefaultEntries = ZipHelper::MaxEntries;
};

// The message of what `f` throws, "" when nothing.
template <class E, class F>
std::string Thrown(F f) {
  // Only E and types derived from it are caught; another exception escapes and fails the test, so
  // the template argument also checks the type.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

TEST_F(ZipHelperTest, CreateZipFilterAppliesOnlyToTheTopFolderAndPythonReadsTheArchive) {
  std::string big;
  // About 400 differing lines give the compressor real work, so the size comparison with level 6
  // means something. For i = 2 the line is "local value_2 = 1", as 14 % 13 is 1.
  for (int i = 0; i < 400; ++i) big += "local value_" + std::to_string(i) + " = " + std::to_string(i * 7 % 13) + "\n";
  // Keep this list sorted by name: the script prints its entries sorted, while the expected text
  // below is built in list order. b.txt is the one file the filter should drop, and the empty file
  // checks that zero bytes are still stored as a deflated entry.
  const Files files = {{"a.lua", "return 1"}, {"b.txt", "not packed"}, {"notes.lua.txt", "packed: its path has .lua"},
                       {"sub/c.lua", big},    {"sub/d.txt", "packed: below the top"}, {"sub/deep/e.json", "{}"},
                       {"sub/empty.lua", ""}};
  WriteTree(root_ / "src", files);
  const fs::path archive = root_ / "out" / "Lua.zip";
  fs::create_directories(archive.parent_path());
  ZipHelper::CreateZip((root_ / "src").string(), archive.string(), ".lua");

  // Each entry: its name, method, whether its compressed bytes are zlib's
  // level 6 output, its content, and the archive's own CRC check.
  PythonRun run = RunPython(
      "import zipfile, zlib, time\n"
      "z = zipfile.ZipFile(" + PyString(archive.string()) + ")\n"
      "print('bad entry:', z.testzip())\n"
      "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
      "    data = z.read(i)\n"
      "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "    level6 = len(c.compress(data) + c.flush()) == i.compress_size\n"
      "    recent = abs(time.mktime(i.date_time + (0, 0, -1)) - time.time()) < 600\n"
      "    print(i.filename, i.compress_type, level6, recent, data.decode()[:40].replace('\\n', '|'))\n",
      root_);
  ASSERT_EQ(run.status, 0) << run.output;
  std::string expected = "bad entry: None\n";
  for (const auto& [name, content] : files) {
    if (name == "b.txt") continue;
    std::string head = content.substr(0, 40);
    // The script makes the same replacement and the same cut at 40, so each entry stays on one
    // output line even when its content has several.
    std::replace(head.begin(), head.end(), '\n', '|');
    // 8 is the zip method number for deflate. The two True values stand for the level 6 size and a
    // timestamp within ten minutes of now.
    expected += name + " 8 True True " + head + "\n";
  }
  EXPECT_EQ(run.output, expected);
}

TEST_F(ZipHelperTest, WithoutFilterEveryFileIsPackedAndUnpacksToTheSameTree) {
  const Files files = {{"main.lua", "print('main')"}, {"game/rules.lua", "return {}"}, {"game/data/t.json", "[1]"}};
  WriteTree(root_ / "src", files);
  const fs::path archive = root_ / "set.zip";
  // The source path ends in a slash here and not in the filter test; the entry names must come out
  // relative to the folder either way.
  ZipHelper::CreateZip((root_ / "src/").string(), archive.string());
  ZipHelper::UnZip(archive.string(), (root_ / "back").string());
  EXPECT_EQ(Tree(root_ / "back"), Tree(root_ / "src"));
}

TEST_F(ZipHelperTest, UnZipsPythonsArchiveAndWithoutTargetUsesTheFolderNamedAfterIt) {
  const fs::path archive = root_ / "a" / "b" / "pack.zip";
  // The last entry contains "..", but folder/../moved.lua resolves to moved.lua inside the target,
  // so it is unpacked and not refused.
  PythonArchive(archive,
                "    z.writestr('top.lua', 'return \"top\"')\n"
                "    z.writestr('folder/', '')\n"
                "    z.writestr('folder/inner/x.lua', 'x' * 5000)\n"
                "    z.writestr('empty.txt', '')\n"
                "    z.writestr('folder/../moved.lua', 'stays inside')\n");
  ZipHelper::UnZip(archive.string());
  // Without a target argument the folder is the archive's path less its .zip ending.
  const fs::path target = root_ / "a" / "b" / "pack";
  EXPECT_TRUE(fs::is_directory(target / "folder"));
  EXPECT_EQ(Tree(target), (Files{{"empty.txt", ""},
                                 {"folder/inner/x.lua", std::string(5000, 'x')},
                                 {"moved.lua", "stays inside"},
                                 {"top.lua", "return \"top\""}}));
}

TEST_F(ZipHelperTest, BadArchivePathsAndArchivesThrow) {
  // An empty path and a missing file are told apart by exception type and by exact text, so both
  // messages are part of the contract.
  EXPECT_EQ(Thrown<ZipError>([] { ZipHelper::UnZip(""); }), "压缩文件不能为空！");
  const std::string missing = (root_ / "none.zip").string();
  EXPECT_EQ(Thrown<ZipFileNotFound>([&] { ZipHelper::UnZip(missing); }), "压缩文件不存在！");
  WriteAll(root_ / "junk.zip", "this is not an archive at all");
  EXPECT_NE(Thrown<ZipError>([&] { ZipHelper::UnZip((root_ / "junk.zip").string()); }), "");
  EXPECT_NE(Thrown<ZipError>([&] { ZipHelper::CreateZip((root_ / "no-such-folder").string(), (root_ / "x.zip").string()); }), "");
}

TEST_F(ZipHelperTest, EntriesThatWouldLeaveTheTargetRefuseTheWholeArchive) {
  // The absolute path still points below root_, so a file written there would be seen by
  // Outside().
  const std::string absolute = (root_ / "outside" / "abs.lua").string();
  struct Case {
    const char* name;
    std::string entry;  // Python code writing the hostile entry
  };
  // Drive letters and backslashes are refused even where the file system would take them as
  // ordinary characters. The four backslashes become two in the Python source and one in the entry
  // name. For the link, system 3 means Unix, and the upper 16 bits of the attributes hold the
  // mode, whose 0o120000 part marks a symbolic link.
  const Case cases[] = {
      {"climbs out", "    z.writestr('../escaped.lua', 'x')\n"},
      {"climbs out from a folder", "    z.writestr('a/../../escaped.lua', 'x')\n"},
      {"absolute", "    z.writestr(zipfile.ZipInfo(" + PyString(absolute) + "), 'x')\n"},
      {"drive letter with slash", "    z.writestr('C:/escaped.lua', 'x')\n"},
      {"drive letter", "    z.writestr('C:escaped.lua', 'x')\n"},
      {"backslash climb", "    z.writestr('..\\\\escaped.lua', 'x')\n"},
      {"symbolic link", "    i = zipfile.ZipInfo('link')\n    i.create_system = 3\n"
                        "    i.external_attr = 0o120777 << 16\n    z.writestr(i, '../outside')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / "hostile.zip";
    // A harmless entry first: it must not be written either.
    PythonArchive(archive, "    z.writestr('good.lua', 'fine')\n" + c.entry);
    const std::string error = Thrown<ZipError>([&] { ZipHelper::UnZip(archive.string(), (root_ / "target").string()); });
    EXPECT_NE(error.find("refused the archive"), std::string::npos) << error;
    EXPECT_EQ(Outside(), Files{});
    // The next case must start without a target, or leftovers would be blamed on it.
    fs::remove_all(root_ / "target");
  }
}

TEST_F(ZipHelperTest, ALinkAlreadyInTheTargetIsNotFollowed) {
  fs::create_directories(root_ / "target");
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", root_ / "target" / "dir");
  // This link points to a file that doesn't exist yet. Writing through it would create
  // outside/file.lua, so an empty outside folder proves that neither link was followed.
  fs::create_symlink(root_ / "outside" / "file.lua", root_ / "target" / "file.lua");
  for (const char* entry : {"dir/x.lua", "file.lua"}) {
    SCOPED_TRACE(entry);
    const fs::path archive = root_ / "set.zip";
    PythonArchive(archive, std::string("    z.writestr('") + entry + "', 'x')\n");
    EXPECT_NE(Thrown<ZipError>([&] { ZipHelper::UnZip(archive.string(), (root_ / "target").string()); }), "");
    EXPECT_TRUE(fs::is_empty(root_ / "outside"));
  }
}

TEST_F(ZipHelperTest, ArchivesOverTheLimitsAreRefusedBeforeAnythingIsWritten) {
  ZipHelper::MaxExpandedBytes = 1 << 20;
  ZipHelper::MaxEntries = 10;
  struct Case {
    const char* name;
    std::string body;
  };
  // Each case breaks a limit in its own way: one entry of 8 MiB, three of 400 KiB where two (800
  // KiB) would fit but the third makes 1200 KiB, and 11 tiny entries against a limit of 10.
  const Case cases[] = {
      {"one entry expanding to 8 MiB", "    z.writestr('small.lua', 'x')\n    z.writestr('bomb.bin', bytes(8 << 20))\n"},
      {"many entries adding up", "    for n in range(3):\n        z.writestr('part%d.bin' % n, bytes(400 << 10))\n"},
      {"too many entries", "    for n in range(11):\n        z.writestr('f%d.lua' % n, 'x')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / "big.zip";
    PythonArchive(archive, c.body);
    // The archive itself is smaller than the byte limit, so the refusal must come from the
    // expanded size or the entry count.
    EXPECT_LT(fs::file_size(archive), 1u << 20);
    const std::string error = Thrown<ZipError>([&] { ZipHelper::UnZip(archive.string(), (root_ / "target").string()); });
    EXPECT_NE(error.find("refused the archive"), std::string::npos) << error;
    EXPECT_EQ(Outside(), Files{});
    fs::remove_all(root_ / "target");
  }
  // Just under the limits unpacks.
  PythonArchive(root_ / "fits.zip", "    z.writestr('fits.bin', bytes(1 << 20))\n");
  // The content is exactly 1 << 20 bytes, equal to the limit, so the limit itself is still
  // allowed.
  ZipHelper::UnZip((root_ / "fits.zip").string(), (root_ / "target").string());
  EXPECT_EQ(fs::file_size(root_ / "target" / "fits.bin"), 1u << 20);
}

}  // namespace
}  // namespace cdn_test
