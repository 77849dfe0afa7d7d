// ZipHelper against Python's zipfile module: archives we write are read back
// by it, archives it writes (hostile ones included) are unpacked by us.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "cdn_fixture.h"
#include "content/zip_helper.h"

namespace cdn_test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The limits of ZipHelper are static and some tests lower them, so the destructor puts the
// defaults back for the tests that follow.
class ZipHelperTest : public CdnTest {
 protected:
  ~ZipHelperTest() override {
    ZipHelper::MaxExpandedBytes = kDefaultExpanded;
    ZipHelper::MaxEntries = kDefaultEntries;
  }
  // Writes `path` with Python: `body` is code run with `z`, an open ZipFile.
  void PythonArchive(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    // The body is placed inside a Python with block, so each of its lines must begin with four
    // spaces. Leaving the block writes the archive's directory and closes the file.
    PythonRun run = RunPython("import zipfile, zlib\nwith zipfile.ZipFile(" + PyString(path.string()) +
                            ", 'w', zipfile.ZIP_DEFLATED) as z:\n" + body,
                        root_);
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // Everything below the test's root except the archives and the script.
  Files Outside() const {
    // The target lies below the root too, so comparing this with an empty list shows both that
    // nothing escaped and that nothing was unpacked. Folders without files do not show up.
    Files all = Tree(root_);
    std::erase_if(all, [](auto& f) { return f.first.ends_with(".zip") || f.first == "script.py"; });
    return all;
  }
  static void WriteTree(const fs::path& root, const Files& files) {
    for (const auto& [name, content] : files) WriteAll(root / name, content);
  }
  // Writes `path` byte by byte, so headers can say what their data does not:
  // `entries` is Python code for a list of raw_entry(name, data, ...) calls.
  void HandWrittenArchive(const fs::path& path, const std::string& entries) {
    // Writes each entry's local header and data, then the central directory with the offset of
    // each header, then the end record. The expanded size, the CRC and the flags can be made up
    // and go into both headers alike; the compressed size is the true one, so the archive can
    // still be walked. Data is raw deflate without a zlib header, as the format wants, or stored
    // as it is.
    PythonRun run = RunPython(
        "import struct, zlib\n"
        "def deflated(data):\n"
        "    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "    return c.compress(data) + c.flush()\n"
        "def raw_entry(name, data, size=None, crc=None, stored=False, flags=0):\n"
        "    return (name.encode(), data if stored else deflated(data), 0 if stored else 8,\n"
        "            len(data) if size is None else size, zlib.crc32(data) if crc is None else crc, flags)\n"
        "out, central = bytearray(), bytearray()\n"
        "entries = " + entries + "\n"
        "for name, payload, method, size, crc, flags in entries:\n"
        "    offset = len(out)\n"
        "    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, method, 0, 0x21, crc, len(payload), size,\n"
        "                       len(name), 0) + name + payload\n"
        "    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, method, 0, 0x21, crc,\n"
        "                           len(payload), size, len(name), 0, 0, 0, 0, 0, offset) + name\n"
        "start = len(out)\n"
        "out += central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), start, 0)\n"
        "open(" + PyString(path.string()) + ", 'wb').write(out)\n",
        root_);
    ASSERT_EQ(run.status, 0) << run.output;
  }
  // Names of what lies directly in `folder` (staging folders included).
  static std::vector<std::string> Names(const fs::path& folder) {
    // The iterator gives no fixed order, so the names are sorted to be comparable.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Taken during static initialisation, before a test has lowered the limits.
  static inline const int64_t kDefaultExpanded = ZipHelper::MaxExpandedBytes;
  static inline const int64_t kDefaultEntries = ZipHelper::MaxEntries;
};

// The message of what `f` throws, "" when nothing.
template <class E, class F>
std::string Thrown(F f) {
  // Catches E and what derives from it. An exception of another type passes through and fails the
  // test, so the type is checked along with the message.
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

TEST_F(ZipHelperTest, CreateZipFilterAppliesOnlyToTheTopFolderAndPythonReadsTheArchive) {
  std::string big;
  for (int i = 0; i < 400; ++i) big += "local value_" + std::to_string(i) + " = " + std::to_string(i * 7 % 13) + "\n";
  // The filter looks for ".lua" anywhere in the path, so notes.lua.txt is packed and b.txt is not.
  // Below the top folder it does not apply, so d.txt and e.json go in as well. The list is in name
  // order, as the script prints it.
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
  // The script would also end with an error if Python could not open the archive, so this comes
  // before its output is compared.
  ASSERT_EQ(run.status, 0) << run.output;
  std::string expected = "bad entry: None\n";
  for (const auto& [name, content] : files) {
    if (name == "b.txt") continue;
    std::string head = content.substr(0, 40);
    // The script prints line breaks as bars to keep one line per entry; the expectation has to do
    // the same.
    std::replace(head.begin(), head.end(), '\n', '|');
    // Method 8 is deflate, expected even for the empty file. The two True values stand for a size
    // equal to zlib's level 6 output and a time stamp less than ten minutes old.
    expected += name + " 8 True True " + head + "\n";
  }
  EXPECT_EQ(run.output, expected);
}

TEST_F(ZipHelperTest, WithoutFilterEveryFileIsPackedAndUnpacksToTheSameTree) {
  const Files files = {{"main.lua", "print('main')"}, {"game/rules.lua", "return {}"}, {"game/data/t.json", "[1]"}};
  WriteTree(root_ / "src", files);
  const fs::path archive = root_ / "set.zip";
  // The source is given with a trailing slash here and without one in the other tests; the entry
  // names must come out the same.
  ZipHelper::CreateZip((root_ / "src/").string(), archive.string());
  ZipHelper::UnZip(archive.string(), (root_ / "back").string());
  EXPECT_EQ(Tree(root_ / "back"), Tree(root_ / "src"));
}

// Enough files for several deflating lanes, some far larger than what a lane
// keeps while it waits for its turn: entries still reach the archive whole,
// each once, and Python reads every one.
TEST_F(ZipHelperTest, ManyFilesLargerThanALanesSpoolPackWholeOnSeveralLanes) {
  Files files;
  // A fixed seed makes the content the same in every run. The top byte of each step gives noise
  // that hardly compresses, so the large files stay large in the archive.
  uint32_t x = 1;
  for (int i = 0; i < 120; ++i) {
    std::string content;
    // True for 13 of the 120 files, i = 4, 13 and so on up to 112, each 700 KiB. The small files
    // between them finish early and have to wait for their turn.
    if (i % 9 == 4) {
      while (content.size() < (700u << 10)) content += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    } else {
      content = "return " + std::to_string(i) + std::string(static_cast<size_t>(i) * 37, '-');
    }
    files.emplace_back("dir" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".lua", content);
  }
  // Tree returns its list in name order, and the comparison at the end goes element by element.
  std::sort(files.begin(), files.end());
  WriteTree(root_ / "src", files);
  const fs::path archive = root_ / "many.zip";
  ZipHelper::CreateZip((root_ / "src").string(), archive.string());
  PythonRun run = RunPython("import zipfile\nz = zipfile.ZipFile(" + PyString(archive.string()) +
                                ")\nnames = z.namelist()\nprint(z.testzip(), len(names), len(set(names)))\n",
                            root_);
  // testzip prints None when no entry fails its CRC. Comparing the count of names with the count
  // of distinct ones would reveal an entry written twice.
  EXPECT_EQ(run.output, "None 120 120\n");
  ZipHelper::UnZip(archive.string(), (root_ / "back").string());
  EXPECT_EQ(Tree(root_ / "back"), files);
}

// A file too large for the archive's format (a sparse 4 GiB file made by the
// test) among files other lanes are deflating, some waiting for their turn:
// the whole pack fails, and the archive that was there stays as it was.
TEST_F(ZipHelperTest, AFailingFileEndsThePackWithoutTouchingTheOldArchive) {
  uint32_t x = 3;
  for (int i = 0; i < 96; ++i) {
    std::string content;
    // Twelve of the 96 files are 400 KiB of noise, so lanes are busy or waiting when the huge file
    // fails.
    if (i % 8 == 0) {
      while (content.size() < (400u << 10)) content += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    } else {
      content = "return " + std::to_string(i);
    }
    WriteAll(root_ / "src" / ("f" + std::to_string(i) + ".lua"), content);
  }
  {
    std::ofstream(root_ / "src" / "huge.bin").put('x');
  }
  // Grows the one-byte file to 4 GiB without writing the rest. That is one more than the largest
  // size a 32-bit field can hold.
  fs::resize_file(root_ / "src" / "huge.bin", uint64_t{4} << 30);
  const fs::path archive = root_ / "out" / "Lua.zip";
  WriteAll(archive, "the old archive");
  const std::string error = Thrown<ZipError>([&] { ZipHelper::CreateZip((root_ / "src").string(), archive.string()); });
  EXPECT_NE(error.find("huge.bin: files of 4 GiB or more are not packed"), std::string::npos) << error;
  // The single name shows that the pack's temporary file was removed as well, not just that the
  // old archive survived.
  EXPECT_EQ(Names(root_ / "out"), std::vector<std::string>{"Lua.zip"});
  EXPECT_EQ(ReadAll(archive), "the old archive");
}

// A child process packs a large folder and is killed while it writes: the
// destination never holds a partial archive, and the next pack removes what
// the killed one left while it leaves a running process's file alone.
TEST_F(ZipHelperTest, APackKilledMidwayLeavesNoPartialArchiveAndTheNextOneSweepsIt) {
  uint32_t x = 5;
  // 48 files of 1 MiB that hardly compress, so that the pack is likely to be still writing when
  // the kill comes.
  for (int i = 0; i < 48; ++i) {
    std::string content;
    while (content.size() < (1u << 20)) content += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    WriteAll(root_ / "src" / ("f" + std::to_string(i) + ".bin"), content);
  }
  const fs::path archive = root_ / "out" / "Lua.zip";
  fs::create_directories(archive.parent_path());
  // The pack writes to a hidden file beside the destination and renames it at the end. These are
  // the names such files carry.
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const std::string& name : Names(archive.parent_path()))
      if (name.rfind(".Lua.zip.pack-", 0) == 0) found.push_back(name);
    return found;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on both paths. A normal return would run the test framework and
  // this fixture's destructor a second time, on the folder the parent still uses.
  if (child == 0) {
    try {
      ZipHelper::CreateZip((root_ / "src").string(), archive.string());
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits until the temporary file or the finished archive shows up, polling every 200
  // microseconds to leave most of the pack still to do.
  while (leftovers().empty() && !fs::exists(archive) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  // Once the child has been waited for, its process id no longer exists, so the next pack can
  // recognise the leftover as abandoned.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(!leftovers().empty() || fs::exists(archive));
  auto check = [&](const std::string& expected) {
    PythonRun run = RunPython("import zipfile\nz = zipfile.ZipFile(" + PyString(archive.string()) +
                                  ")\nprint(z.testzip(), len(z.namelist()))\n",
                              root_);
    EXPECT_EQ(run.output, expected);
  };
  if (fs::exists(archive)) check("None 48\n");  // the kill came after the rename: whole
  // Carries this process's own id, which is plainly still running, so the sweep has to spare it.
  const std::string live = ".Lua.zip.pack-" + std::to_string(::getpid()) + "-abcdef";
  WriteAll(archive.parent_path() / live, "another pack of this process");

  ZipHelper::CreateZip((root_ / "src").string(), archive.string());
  check("None 48\n");
  EXPECT_EQ(leftovers(), std::vector<std::string>{live});
}

TEST_F(ZipHelperTest, UnZipsPythonsArchiveAndWithoutTargetUsesTheFolderNamedAfterIt) {
  const fs::path archive = root_ / "a" / "b" / "pack.zip";
  // The last entry contains a step up but resolves to moved.lua inside the target. Paths are
  // judged by where they end, not by whether they contain two dots.
  PythonArchive(archive,
                "    z.writestr('top.lua', 'return \"top\"')\n"
                "    z.writestr('folder/', '')\n"
                "    z.writestr('folder/inner/x.lua', 'x' * 5000)\n"
                "    z.writestr('empty.txt', '')\n"
                "    z.writestr('folder/../moved.lua', 'stays inside')\n");
  // With no target given, the folder is the archive's path without its extension: a/b/pack.
  ZipHelper::UnZip(archive.string());
  const fs::path target = root_ / "a" / "b" / "pack";
  EXPECT_TRUE(fs::is_directory(target / "folder"));
  EXPECT_EQ(Tree(target), (Files{{"empty.txt", ""},
                                 {"folder/inner/x.lua", std::string(5000, 'x')},
                                 {"moved.lua", "stays inside"},
                                 {"top.lua", "return \"top\""}}));
}

TEST_F(ZipHelperTest, BadArchivePathsAndArchivesThrow) {
  // The exact texts matter for these two. A missing archive also has an exception type of its own,
  // so callers can tell it from a broken one.
  EXPECT_EQ(Thrown<ZipError>([] { ZipHelper::UnZip(""); }), "压缩文件不能为空！");
  const std::string missing = (root_ / "none.zip").string();
  EXPECT_EQ(Thrown<ZipFileNotFound>([&] { ZipHelper::UnZip(missing); }), "压缩文件不存在！");
  WriteAll(root_ / "junk.zip", "this is not an archive at all");
  EXPECT_NE(Thrown<ZipError>([&] { ZipHelper::UnZip((root_ / "junk.zip").string()); }), "");
  EXPECT_NE(Thrown<ZipError>([&] { ZipHelper::CreateZip((root_ / "no-such-folder").string(), (root_ / "x.zip").string()); }), "");
}

TEST_F(ZipHelperTest, EntriesThatWouldLeaveTheTargetRefuseTheWholeArchive) {
  // Lies below the test's root, so a file that did get written there would show up in Outside().
  const std::string absolute = (root_ / "outside" / "abs.lua").string();
  struct Case {
    const char* name;
    std::string entry;  // Python code writing the hostile entry
  };
  // Drive letters and backslashes are refused here as well, although on this platform they would
  // be ordinary characters in a file name. The link case sets the Unix file mode in the upper 16
  // bits of the attributes, which is how zip marks a symbolic link.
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
    // Empty also means that good.lua is missing, so the names are checked for the whole archive
    // before the first file lands in the target.
    EXPECT_EQ(Outside(), Files{});
    fs::remove_all(root_ / "target");
  }
}

TEST_F(ZipHelperTest, ALinkAlreadyInTheTargetIsNotFollowed) {
  fs::create_directories(root_ / "target");
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", root_ / "target" / "dir");
  // The link's destination does not exist yet. Opening it for writing would create the file
  // outside, which the emptiness check would catch.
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
  // The second case adds up: three entries of 400 KiB fit one by one, but their 1200 KiB exceed
  // the 1024 allowed. The third has 11 small entries against a limit of 10.
  const Case cases[] = {
      {"one entry expanding to 8 MiB", "    z.writestr('small.lua', 'x')\n    z.writestr('bomb.bin', bytes(8 << 20))\n"},
      {"many entries adding up", "    for n in range(3):\n        z.writestr('part%d.bin' % n, bytes(400 << 10))\n"},
      {"too many entries", "    for n in range(11):\n        z.writestr('f%d.lua' % n, 'x')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = root_ / "big.zip";
    PythonArchive(archive, c.body);
    // The archives themselves are small, so the refusal must rest on the expanded sizes and not on
    // the file's size.
    EXPECT_LT(fs::file_size(archive), 1u << 20);
    const std::string error = Thrown<ZipError>([&] { ZipHelper::UnZip(archive.string(), (root_ / "target").string()); });
    EXPECT_NE(error.find("refused the archive"), std::string::npos) << error;
    EXPECT_EQ(Outside(), Files{});
    fs::remove_all(root_ / "target");
  }
  // Just under the limits unpacks.
  PythonArchive(root_ / "fits.zip", "    z.writestr('fits.bin', bytes(1 << 20))\n");
  // The single entry is exactly 1 MiB, the limit itself, so reaching the limit is allowed and
  // passing it is not.
  ZipHelper::UnZip((root_ / "fits.zip").string(), (root_ / "target").string());
  EXPECT_EQ(fs::file_size(root_ / "target" / "fits.bin"), 1u << 20);
}

// Each hostile entry follows a good one, and the target already holds files:
// the refused archive must leave the target exactly as it was.
TEST_F(ZipHelperTest, EntriesWhoseDataBelieTheirHeadersLeaveTheTargetAsItWas) {
  struct Case {
    const char* name;
    std::string entry;    // Python: the hostile raw_entry
    int64_t limit;        // MaxExpandedBytes for the case
    const char* message;  // part of the error
  };
  // The headers look acceptable in the first two cases: 1 KiB declared is below either limit. The
  // lie shows only while inflating, so the unpacker has to count what really comes out.
  const Case cases[] = {
      {"64 MiB behind a declared 1 KiB, the CRC right", "raw_entry('same.lua', bytes(64 << 20), size=1024)",
       kDefaultExpanded, "holds more data than its header says"},
      {"a lie past the expansion limit", "raw_entry('same.lua', bytes(64 << 20), size=1024)", 1 << 20,
       "holds more data than its header says"},
      {"less data than declared", "raw_entry('same.lua', b'y' * 1000, size=4096)", kDefaultExpanded,
       "holds less data than its header says"},
      {"a wrong CRC", "raw_entry('same.lua', b'z' * 5000, crc=12345)", kDefaultExpanded, "same.lua"},
      {"an encrypted entry", "raw_entry('same.lua', bytes(12) + b'secret', stored=True, flags=1)", kDefaultExpanded,
       "is encrypted"},
  };
  const Files before = {{"keep.lua", "kept"}, {"same.lua", "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipHelper::MaxExpandedBytes = c.limit;
    // Starts each case from the same two files. same.lua is also the name of the hostile entry, so
    // replacing it too early would be noticed.
    fs::remove_all(root_ / "target");
    WriteTree(root_ / "target", before);
    HandWrittenArchive(root_ / "lie.zip", "[raw_entry('good.lua', b'fine'), " + c.entry + "]");
    const std::string error = Thrown<ZipError>([&] { ZipHelper::UnZip((root_ / "lie.zip").string(), (root_ / "target").string()); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(Tree(root_ / "target"), before);
    // Lists the root itself: no staging folder is left beside the target after a refusal.
    EXPECT_EQ(Names(root_), (std::vector<std::string>{"data", "lie.zip", "script.py", "target"}));
  }
  // The same writer's honest archive unpacks.
  ZipHelper::MaxExpandedBytes = kDefaultExpanded;
  // Checks the hand-written format itself: if its headers were malformed, the refusals above would
  // prove nothing. It covers a deflated and a stored entry.
  HandWrittenArchive(root_ / "honest.zip", "[raw_entry('same.lua', b'new' * 500), raw_entry('raw.lua', b'plain', stored=True)]");
  ZipHelper::UnZip((root_ / "honest.zip").string(), (root_ / "target").string());
  std::string news;
  for (int i = 0; i < 500; ++i) news += "new";
  EXPECT_EQ(Tree(root_ / "target"), (Files{{"keep.lua", "kept"}, {"raw.lua", "plain"}, {"same.lua", news}}));
}

TEST_F(ZipHelperTest, UnpackingOverAFilledTargetReplacesItsEntriesAndKeepsTheRest) {
  WriteTree(root_ / "target", {{"keep.lua", "kept"}, {"same.lua", "old"}, {"sub/old.lua", "old sub"}});
  PythonArchive(root_ / "set.zip",
                "    z.writestr('same.lua', 'new')\n    z.writestr('sub/new.lua', 'new sub')\n"
                "    z.writestr('fresh/', '')\n    z.writestr('fresh/x.lua', 'x')\n");
  ZipHelper::UnZip((root_ / "set.zip").string(), (root_ / "target").string());
  // The unpack merges by file, not by folder: sub/old.lua stays although the archive has a sub
  // folder of its own.
  EXPECT_EQ(Tree(root_ / "target"), (Files{{"fresh/x.lua", "x"},
                                           {"keep.lua", "kept"},
                                           {"same.lua", "new"},
                                           {"sub/new.lua", "new sub"},
                                           {"sub/old.lua", "old sub"}}));
  EXPECT_EQ(Names(root_), (std::vector<std::string>{"data", "script.py", "set.zip", "target"}));
}

// A child process unpacks a large archive and is killed while it writes: the
// target is then missing or whole, never half, and the next unpack sweeps
// what the killed one left while it leaves a running process's staging alone.
TEST_F(ZipHelperTest, AnUnpackKilledMidwayLeavesNoHalfTreeAndTheNextOneSweepsIt) {
  // Forty entries of 3 MiB, each one byte value repeated. The archive is small, but 120 MiB have
  // to be written, which leaves time for the kill.
  PythonArchive(root_ / "big.zip", "    for n in range(40):\n        z.writestr('part%02d.bin' % n, bytes([n]) * (3 << 20))\n");
  const fs::path target = root_ / "out" / "target";
  // Staging folders lie beside the target and carry its name, so this finds the ones of this
  // target alone.
  auto staged = [&] {
    std::vector<std::string> found;
    if (fs::exists(root_ / "out"))
      for (const std::string& name : Names(root_ / "out"))
        if (name.rfind(".target.unzip-", 0) == 0) found.push_back(name);
    return found;
  };
  fs::create_directories(root_ / "out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      ZipHelper::UnZip((root_ / "big.zip").string(), target.string());
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends as soon as staging has begun. The target can also appear first between two looks, so that
  // counts as well.
  while (staged().empty() && !fs::exists(target) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Whatever instant the kill came, the target is missing or whole.
  if (fs::exists(target)) {
    const Files unpacked = Tree(target);
    EXPECT_EQ(unpacked.size(), 40u);
    for (const auto& [name, content] : unpacked) EXPECT_EQ(content.size(), 3u << 20) << name;
  }
  // Read after the child has been waited for, so it can no longer change the folder.
  const std::vector<std::string> left = staged();
  EXPECT_TRUE(!left.empty() || fs::exists(target));
  // A staging folder of a process that still runs (this one) is not touched.
  const std::string live = ".target.unzip-" + std::to_string(::getpid()) + "-feedbeef";
  // A folder with something in it, as an unpack in progress would have, under the id of a process
  // that is running.
  fs::create_directories(root_ / "out" / live / "partial");

  PythonArchive(root_ / "small.zip", "    z.writestr('a.lua', 'a')\n");
  // If the kill came late the target is complete, and since unpacking keeps existing files, its 40
  // parts would spoil the comparison below.
  fs::remove_all(target);
  ZipHelper::UnZip((root_ / "small.zip").string(), target.string());
  EXPECT_EQ(Tree(target), (Files{{"a.lua", "a"}}));
  // The killed process's staging is gone and the new unpack left none; the one with the live id
  // remains.
  EXPECT_EQ(staged(), std::vector<std::string>{live});
}

}  // namespace
}  // namespace cdn_test
