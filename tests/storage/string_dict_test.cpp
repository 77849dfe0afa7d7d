// Key-value store files: layout, loading failures, saving, JSON and edits, for the
// plain and the enciphered store.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <set>

#include "log_capture.h"
#include "storage/encrypted_string_dict.h"
#include "storage/encryption_handler.h"
#include "storage/simple_string_dict.h"
#include "storage_fixture.h"
#include "support/deep_json.h"

namespace {

using storage_test::LogCapture;

std::string Int(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}
// Files written while it lives may grow to `bytes` only; writes beyond fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Saves `dict` in a child process that the kernel kills part-way through writing
// (SIGXFSZ past 1 KiB), as a save interrupted by a crash or a kill would end.
// True when the child died that way.
template <typename Dict>
bool SaveKilledMidway(Dict& dict) {
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    dict.Serialize();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

std::string Record(const std::string& key, const std::string& value) {
  return Int(static_cast<int32_t>(key.size())) + key + Int(static_cast<int32_t>(value.size())) + value;
}

// How a store writes a text into its file.
template <typename Dict>
std::string Stored(const std::string& text) {
  if constexpr (std::is_same_v<Dict, EncryptedStringDict>) return EncryptionHandler::Encrypt(text);
  return text;
}

class StringDictTest : public ::testing::Test {
 protected:
  void SetUp() override { storage_test::InstallSettings(); }

  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_.File(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_.File(name), std::ios::binary) << bytes;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(folder_.File(name)); }

  storage_test::ScratchFolder folder_{"string_dict"};
};

// Behaviour both stores share, run over both.
template <typename Dict>
class BothStores : public StringDictTest {};
using StoreTypes = ::testing::Types<SimpleStringDict, EncryptedStringDict>;
TYPED_TEST_SUITE(BothStores, StoreTypes);

TYPED_TEST(BothStores, StoreOnMissingFileIsEmptyAndWritesNothing) {
  auto dict = TypeParam::Create("fresh.dat");
  EXPECT_TRUE(dict->IsEmpty());
  EXPECT_EQ(dict->formatVersion, 1);
  EXPECT_EQ(dict->Get("absent"), "");
  EXPECT_FALSE(dict->HasKey("absent"));
  dict->Set("k", "v");
  EXPECT_FALSE(this->Exists("fresh.dat"));  // Set changes memory only
  EXPECT_EQ(dict->FilePath(), this->folder_.File("fresh.dat"));
}

TYPED_TEST(BothStores, ClearWritesOnlyTheVersion) {
  auto dict = TypeParam::Create("clear.dat");
  dict->Set("a", "b");
  dict->Clear();
  EXPECT_EQ(this->ReadFile("clear.dat"), Int(1));
  EXPECT_TRUE(dict->IsEmpty());
  EXPECT_EQ(dict->Get("a"), "");
}

TYPED_TEST(BothStores, EntriesSurviveReload) {
  auto dict = TypeParam::Create("kept.dat");
  dict->Set("name", "玩家一");
  dict->Set("level", "12");
  dict->Set("level", "13");
  ASSERT_TRUE(dict->Serialize());
  auto again = TypeParam::Create("kept.dat");
  EXPECT_EQ(again->Get("name"), "玩家一");
  EXPECT_EQ(again->Get("level"), "13");
  EXPECT_EQ(again->ToJson(), R"({"level":"13","name":"玩家一"})");
}

TYPED_TEST(BothStores, RemoveWritesOnlyWhenSomethingWasRemoved) {
  auto dict = TypeParam::Create("remove.dat");
  dict->Set("a", "1");
  dict->Remove("absent");
  EXPECT_FALSE(this->Exists("remove.dat"));
  dict->Set("b", "2");
  dict->Remove("a");
  auto again = TypeParam::Create("remove.dat");
  EXPECT_FALSE(again->HasKey("a"));
  EXPECT_EQ(again->Get("b"), "2");
}

TYPED_TEST(BothStores, CutLengthFieldLosesTheRecordAndSetsTheFileAside) {
  // Cut the last record inside its value length field.
  std::string image = Int(1) + Record(Stored<TypeParam>("first"), Stored<TypeParam>("one")) +
                      Int(static_cast<int32_t>(Stored<TypeParam>("second").size())) + Stored<TypeParam>("second") + "\x08\x00";
  this->WriteFile("cut.dat", image);

  LogCapture log;
  auto loaded = TypeParam::Create("cut.dat");
  EXPECT_EQ(loaded->Get("first"), "one");
  EXPECT_FALSE(loaded->HasKey("second"));
  EXPECT_FALSE(this->Exists("cut.dat"));
  EXPECT_EQ(this->ReadFile("cut.dat.bad"), image);  // kept aside, unchanged
  EXPECT_TRUE(log.HasError("[File]parse file " + this->folder_.File("cut.dat") +
                           " exception: end of file inside the value length"));
  // The next save writes what memory still holds.
  loaded->Serialize();
  EXPECT_EQ(TypeParam::Create("cut.dat")->Get("first"), "one");
}

TYPED_TEST(BothStores, NegativeLengthIsAParseFailure) {
  this->WriteFile("neg.dat", Int(1) + Int(-8) + "whatever");
  LogCapture log;
  auto dict = TypeParam::Create("neg.dat");
  EXPECT_TRUE(dict->IsEmpty());
  EXPECT_FALSE(this->Exists("neg.dat"));
  EXPECT_EQ(this->ReadFile("neg.dat.bad"), Int(1) + Int(-8) + "whatever");
  EXPECT_TRUE(log.HasError("[File]parse file " + this->folder_.File("neg.dat") + " exception: negative key length -8"));
}

TYPED_TEST(BothStores, OtherVersionIsKeptAsIs) {
  this->WriteFile("v7.dat", Int(7));
  auto dict = TypeParam::Create("v7.dat");
  EXPECT_EQ(dict->formatVersion, 7);
  dict->Set("k", "v");
  dict->Serialize();
  EXPECT_EQ(this->ReadFile("v7.dat").substr(0, 4), Int(7));
}

TYPED_TEST(BothStores, SaveReplacesTheFileInsteadOfRewritingIt) {
  auto dict = TypeParam::Create("atomic.dat");
  dict->Set("k", "old");
  dict->Serialize();
  std::string before = this->ReadFile("atomic.dat");
  // A second name for the old file: an in-place rewrite would change it too.
  std::filesystem::create_hard_link(this->folder_.File("atomic.dat"), this->folder_.File("old.link"));
  dict->Set("k", "new value");
  dict->Serialize();
  EXPECT_EQ(this->ReadFile("old.link"), before);
  EXPECT_EQ(TypeParam::Create("atomic.dat")->Get("k"), "new value");
  for (const auto& entry : std::filesystem::directory_iterator(this->folder_.Path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "leftover " << entry.path();
}

TYPED_TEST(BothStores, FailedWriteKeepsThePreviousFile) {
  auto dict = TypeParam::Create("keep.dat");
  dict->Set("k", "v1");
  dict->Serialize();
  std::string before = this->ReadFile("keep.dat");
  dict->Set("k", std::string(4000, 'x'));
  LogCapture log;
  bool saved;
  {
    FileSizeLimit limit(1024);  // the disk "fills up" part-way through the new file
    saved = dict->Serialize();
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(this->ReadFile("keep.dat"), before);
  EXPECT_TRUE(log.HasError("[File]parse file " + this->folder_.File("keep.dat") + " exception: File too large"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(this->folder_.Path()), {}), 1);
}

TYPED_TEST(BothStores, ReplacingAFolderFailsAndLogs) {
  std::filesystem::create_directories(this->folder_.File("dir.dat"));
  LogCapture log;
  auto dict = TypeParam::Create("dir.dat");  // reading a folder fails
  EXPECT_TRUE(log.HasError("[File]read file " + this->folder_.File("dir.dat") + " exception: Is a directory"));
  dict->Set("k", "v");
  log.Clear();
  EXPECT_FALSE(dict->Serialize());
  EXPECT_TRUE(log.HasError("[File]read file " + this->folder_.File("dir.dat") +
                           " exception: not saved: the file could not be read, so saving would replace it"));
  EXPECT_TRUE(std::filesystem::is_directory(this->folder_.File("dir.dat")));
}

// A file that exists but cannot be opened now (no free descriptor here; a
// permission or an I/O error elsewhere) holds the player's data: it is read at the
// next access once it can be, what was set meanwhile stands over it, and nothing
// is saved over it while it cannot be read.
TYPED_TEST(BothStores, UnopenableFileIsReadAtTheNextAccessAndNeverSavedOver) {
  auto original = TypeParam::Create("busy.dat");
  original->Set("gold", "500");
  original->Set("level", "2");
  ASSERT_TRUE(original->Serialize());
  const std::string before = this->ReadFile("busy.dat");

  LogCapture log;
  std::shared_ptr<TypeParam> dict;
  {
    storage_test::NoFreeFileDescriptors exhausted;
    dict = TypeParam::Create("busy.dat");
    EXPECT_TRUE(log.HasError("[File]read file " + this->folder_.File("busy.dat") + " exception: Too many open files"));
    dict->Set("level", "3");
    EXPECT_FALSE(dict->Serialize());  // still unreadable: the save is refused, the file stays
    EXPECT_TRUE(log.HasError("[File]read file " + this->folder_.File("busy.dat") +
                             " exception: not saved: the file could not be read, so saving would replace it"));
  }
  EXPECT_EQ(this->ReadFile("busy.dat"), before);
  EXPECT_FALSE(this->Exists("busy.dat.unread"));

  // Descriptors are free again: the next access reads the file.
  EXPECT_EQ(dict->Get("gold"), "500");
  EXPECT_EQ(dict->Get("level"), "3");  // set meanwhile: newer than the file
  ASSERT_TRUE(dict->Serialize());
  auto reloaded = TypeParam::Create("busy.dat");
  EXPECT_EQ(reloaded->Get("gold"), "500");
  EXPECT_EQ(reloaded->Get("level"), "3");
}

// Every kind of access reads a file that could not be read before, so no edit
// made from a partial view reaches the disk.
TYPED_TEST(BothStores, EveryAccessReadsAFileThatCouldNotBeReadBefore) {
  struct Case {
    const char* name;
    std::function<void(TypeParam&)> access;
    const char* gold;  // what a reload then finds, "" for absent
  } cases[] = {
      {"HasKey", [](TypeParam& d) { EXPECT_TRUE(d.HasKey("gold")); }, "500"},
      {"IsEmpty", [](TypeParam& d) { EXPECT_FALSE(d.IsEmpty()); }, "500"},
      {"ToJson", [](TypeParam& d) { EXPECT_EQ(d.ToJson(), R"({"gold":"500"})"); }, "500"},
      {"Remove of another key", [](TypeParam& d) { d.Remove("none"); d.Serialize(); }, "500"},
      {"Remove", [](TypeParam& d) { d.Remove("gold"); }, ""},
      {"Clear", [](TypeParam& d) { d.Clear(); }, ""},
  };
  for (const Case& c : cases) {
    auto original = TypeParam::Create("access.dat");
    original->Clear();
    original->Set("gold", "500");
    ASSERT_TRUE(original->Serialize()) << c.name;
    std::shared_ptr<TypeParam> dict;
    {
      storage_test::NoFreeFileDescriptors exhausted;
      dict = TypeParam::Create("access.dat");
    }
    c.access(*dict);
    EXPECT_EQ(TypeParam::Create("access.dat")->Get("gold"), c.gold) << c.name;
  }
}

// Damaged files set aside never replace an earlier copy: each keeps its own name.
TYPED_TEST(BothStores, DamagedFilesSetAsideNeverReplaceEarlierCopies) {
  const std::string first = Int(1) + Int(-8) + "first";
  const std::string second = Int(1) + Int(-9) + "second";
  const std::string third = Int(1) + Int(-10) + "third";
  for (const std::string& image : {first, second, third}) {
    this->WriteFile("twice.dat", image);
    TypeParam::Create("twice.dat");
  }
  EXPECT_EQ(this->ReadFile("twice.dat.bad"), first);
  EXPECT_EQ(this->ReadFile("twice.dat.bad.2"), second);
  EXPECT_EQ(this->ReadFile("twice.dat.bad.3"), third);
}

// A damaged file that could not be set aside (every aside name taken) stays
// the only copy of the player's data: no save replaces it until it is moved.
TYPED_TEST(BothStores, DamagedFileThatCouldNotBeSetAsideIsNeverSavedOver) {
  const std::string damaged = Int(1) + Int(-8) + "only copy";
  this->WriteFile("full.dat", damaged);
  this->WriteFile("full.dat.bad", "earlier");
  for (int n = 2; n <= 1000; ++n) this->WriteFile("full.dat.bad." + std::to_string(n), "earlier");
  LogCapture log;
  auto dict = TypeParam::Create("full.dat");
  EXPECT_TRUE(log.HasError("[File]set aside file " + this->folder_.File("full.dat") + " exception: too many copies set aside"));
  dict->Set("gold", "5");
  EXPECT_FALSE(dict->Serialize());
  EXPECT_EQ(this->ReadFile("full.dat"), damaged);
  // Once an aside name is free again, the next save moves the file there first.
  std::filesystem::remove(this->folder_.File("full.dat.bad.7"));
  ASSERT_TRUE(dict->Serialize());
  EXPECT_EQ(this->ReadFile("full.dat.bad.7"), damaged);
  EXPECT_EQ(TypeParam::Create("full.dat")->Get("gold"), "5");
}

// A file that ends inside a record (a cut copy, a disk that filled) is read as far
// as it goes and logged; it stays in place until the first save, which sets it
// aside first.
TYPED_TEST(BothStores, FileCutInsideAValueIsLoggedAndSetAsideBeforeTheFirstSave) {
  const std::string value = Stored<TypeParam>("a long value the copy lost");
  const std::string image = Int(1) + Record(Stored<TypeParam>("first"), Stored<TypeParam>("one")) +
                            Int(static_cast<int32_t>(Stored<TypeParam>("second").size())) + Stored<TypeParam>("second") +
                            Int(static_cast<int32_t>(value.size())) + value.substr(0, 5);
  this->WriteFile("cutvalue.dat", image);
  LogCapture log;
  auto dict = TypeParam::Create("cutvalue.dat");
  EXPECT_EQ(dict->Get("first"), "one");
  EXPECT_TRUE(log.HasError("[File]parse file " + this->folder_.File("cutvalue.dat") +
                           " exception: end of file inside the value: 5 of " + std::to_string(value.size()) + " bytes"));
  EXPECT_EQ(this->ReadFile("cutvalue.dat"), image);  // nothing moved until a save
  ASSERT_TRUE(dict->Serialize());
  EXPECT_EQ(this->ReadFile("cutvalue.dat.bad"), image);
  EXPECT_EQ(TypeParam::Create("cutvalue.dat")->Get("first"), "one");
}

// Saves killed part-way leave their temporary beside the store; opening the store
// removes those, and only those: another store's files and temporaries stay.
TYPED_TEST(BothStores, OpeningRemovesStaleTemporariesOfThatStoreOnly) {
  auto slot = TypeParam::Create("slot");
  auto neighbour = TypeParam::Create("slot.b");
  for (auto* dict : {slot.get(), neighbour.get()}) dict->Set("k", std::string(4000, 'x'));
  for (int kill = 0; kill < 3; ++kill) ASSERT_TRUE(SaveKilledMidway(*slot));
  ASSERT_TRUE(SaveKilledMidway(*neighbour));
  this->WriteFile("slot.tmp", "another store named slot.tmp");
  this->WriteFile("slot.bad", "kept contents");
  auto names = [this] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(this->folder_.Path()))
      found.insert(entry.path().filename().string());
    return found;
  };
  std::set<std::string> before = names();
  ASSERT_EQ(before.size(), 6u);  // three temporaries of slot, one of slot.b, two other files

  TypeParam::Create("slot");
  std::set<std::string> after = names();
  EXPECT_EQ(after.size(), 3u);
  EXPECT_TRUE(after.count("slot.tmp") && after.count("slot.bad"));
  std::string neighbourTemp;
  for (const auto& name : after)
    if (name.rfind("slot.b.", 0) == 0) neighbourTemp = name;
  EXPECT_FALSE(neighbourTemp.empty()) << "the other store's temporary was removed";
  TypeParam::Create("slot.b");
  EXPECT_EQ(names().size(), 2u);
}

TYPED_TEST(BothStores, ExceptionHandlersDeleteTheFileOnly) {
  auto dict = TypeParam::Create("gone.dat");
  dict->Set("k", "v");
  dict->Serialize();
  dict->ReadException();
  EXPECT_FALSE(this->Exists("gone.dat"));
  EXPECT_EQ(dict->Get("k"), "v");
  dict->Serialize();
  dict->ParseException();
  EXPECT_FALSE(this->Exists("gone.dat"));
}

TYPED_TEST(BothStores, MalformedJsonChangesNothing) {
  auto dict = TypeParam::Create("json.dat");
  dict->Set("k", "v");
  for (const char* bad : {"{", "[1,2]", R"({"a":1})", R"({"a":{"b":"c"}})"}) EXPECT_FALSE(dict->FromJson(bad)) << bad;
  EXPECT_EQ(dict->ToJson(), R"({"k":"v"})");
}

TYPED_TEST(BothStores, DeeplyNestedJsonIsRefusedAndChangesNothing) {
  auto dict = TypeParam::Create("deep.dat");
  dict->Set("k", "v");
  ASSERT_TRUE(dict->Serialize());
  const std::string before = this->ReadFile("deep.dat");
  for (const std::string& text : {test_support::OpenArrays(), "{\"a\":" + test_support::NestedObjects(100000) + "}"})
    EXPECT_FALSE(dict->FromJson(text));
  EXPECT_EQ(dict->ToJson(), R"({"k":"v"})");
  EXPECT_EQ(this->ReadFile("deep.dat"), before);
}

// Plain store.

TEST_F(StringDictTest, SimpleFileLayoutIsVersionThenRecords) {
  auto dict = SimpleStringDict::Create("plain.dat");
  dict->Set("a", "xy");
  dict->Set("名", "");
  dict->Serialize();
  EXPECT_EQ(ReadFile("plain.dat"), Int(1) + Record("a", "xy") + Record("名", ""));
}

TEST_F(StringDictTest, SimpleLaterDuplicateKeyWins) {
  WriteFile("dup.dat", Int(1) + Record("k", "first") + Record("j", "x") + Record("k", "second"));
  auto dict = SimpleStringDict::Create("dup.dat");
  EXPECT_EQ(dict->Get("k"), "second");
  EXPECT_EQ(dict->GetDataDict().size(), 2u);
  EXPECT_TRUE(Exists("dup.dat"));
}

TEST_F(StringDictTest, SimpleShortReadAtTheEndKeepsWhatIsThere) {
  WriteFile("short.dat", Int(1) + Record("a", "1") + Int(1) + "b" + Int(10) + "abc");
  auto dict = SimpleStringDict::Create("short.dat");
  EXPECT_EQ(dict->Get("b"), "abc");
  EXPECT_TRUE(Exists("short.dat"));
}

// Keys and values are bytes: what is not UTF-8 stays exactly as the file has it,
// in memory and in the file the next save writes.
TEST_F(StringDictTest, SimpleKeepsBytesThatAreNotUtf8) {
  const std::string key = "name\xff", value = std::string("\xc3(\x80\xed\xa0\x80", 6) + "ok";
  std::string image = Int(1) + Record(key, value) + Record("plain", "text");
  WriteFile("bytes.dat", image);
  auto dict = SimpleStringDict::Create("bytes.dat");
  EXPECT_EQ(dict->Get(key), value);
  EXPECT_EQ(dict->Get("plain"), "text");
  ASSERT_TRUE(dict->Serialize());
  EXPECT_EQ(ReadFile("bytes.dat"), image);
}

TEST_F(StringDictTest, SimpleFromJsonReplacesMemoryOnly) {
  auto dict = SimpleStringDict::Create("sj.dat");
  dict->Set("old", "1");
  dict->Serialize();
  std::string before = ReadFile("sj.dat");
  ASSERT_TRUE(dict->FromJson(R"({"x":"1","y":"two"})"));
  EXPECT_FALSE(dict->HasKey("old"));
  EXPECT_EQ(dict->Get("y"), "two");
  ASSERT_TRUE(dict->FromJson(""));
  EXPECT_TRUE(dict->IsEmpty());
  EXPECT_EQ(ReadFile("sj.dat"), before);
}

TEST_F(StringDictTest, SimpleDataDictIsLive) {
  auto dict = SimpleStringDict::Create("live.dat");
  dict->GetDataDict()["k"] = "v";
  EXPECT_EQ(dict->Get("k"), "v");
}

// Enciphered store.

TEST_F(StringDictTest, EncryptedFileHoldsCipherTextOnly) {
  auto dict = EncryptedStringDict::Create("secret.dat");
  dict->Set("token", "plain-secret-value");
  dict->Serialize();
  std::string image = ReadFile("secret.dat");
  EXPECT_EQ(image, Int(1) + Record(EncryptionHandler::Encrypt("token"), EncryptionHandler::Encrypt("plain-secret-value")));
  EXPECT_EQ(image.find("token"), std::string::npos);
  EXPECT_EQ(image.find("secret"), std::string::npos);
}

TEST_F(StringDictTest, EncryptedEmptyValueIsVisibleButNotWritten) {
  auto dict = EncryptedStringDict::Create("empty.dat");
  dict->Set("blank", "");
  dict->Set("full", "x");
  EXPECT_TRUE(dict->HasKey("blank"));
  EXPECT_EQ(dict->Get("blank"), "");
  dict->Serialize();
  auto again = EncryptedStringDict::Create("empty.dat");
  EXPECT_FALSE(again->HasKey("blank"));
  EXPECT_EQ(again->Get("full"), "x");
}

TEST_F(StringDictTest, EncryptedEmptyKeyIsAParseFailure) {
  std::string good = Record(EncryptionHandler::Encrypt("a"), EncryptionHandler::Encrypt("1"));
  WriteFile("ek.dat", Int(1) + good + Record("", EncryptionHandler::Encrypt("2")));
  LogCapture log;
  auto dict = EncryptedStringDict::Create("ek.dat");
  EXPECT_EQ(dict->Get("a"), "1");
  EXPECT_FALSE(Exists("ek.dat"));
  EXPECT_TRUE(Exists("ek.dat.bad"));
  EXPECT_TRUE(log.HasError("[File]parse file " + folder_.File("ek.dat") + " exception: empty key"));
}

TEST_F(StringDictTest, EncryptedFromJsonWritesAndEmptyTextChangesNothing) {
  auto dict = EncryptedStringDict::Create("ej.dat");
  dict->Set("keep", "me");
  ASSERT_TRUE(dict->FromJson(""));
  EXPECT_EQ(dict->Get("keep"), "me");
  EXPECT_FALSE(Exists("ej.dat"));
  ASSERT_TRUE(dict->FromJson(R"({"a":"1","b":"2"})"));
  EXPECT_FALSE(dict->HasKey("keep"));
  auto again = EncryptedStringDict::Create("ej.dat");
  EXPECT_EQ(again->ToJson(), R"({"a":"1","b":"2"})");
}

// A reloaded store deciphers entries as they are used; reads, edits and the JSON
// form must agree whichever entries were deciphered before.
TEST_F(StringDictTest, EncryptedReloadedEntriesMixWithEdits) {
  auto dict = EncryptedStringDict::Create("mixed.dat");
  for (const char* key : {"alpha", "beta", "gamma", "delta", "名字"}) dict->Set(key, std::string(key) + "-value");
  ASSERT_TRUE(dict->Serialize());

  auto again = EncryptedStringDict::Create("mixed.dat");
  EXPECT_FALSE(again->IsEmpty());
  EXPECT_EQ(again->Get("beta"), "beta-value");      // deciphered on first use
  EXPECT_EQ(again->Get("beta"), "beta-value");      // and kept
  EXPECT_TRUE(again->HasKey("名字"));
  EXPECT_FALSE(again->HasKey("epsilon"));
  EXPECT_EQ(again->Get("epsilon"), "");
  again->Set("gamma", "changed");                   // never read before
  again->Set("epsilon", "new");
  again->Remove("delta");                           // never read before; saves
  EXPECT_EQ(again->ToJson(),
            R"({"alpha":"alpha-value","beta":"beta-value","epsilon":"new","gamma":"changed","名字":"名字-value"})");
  EXPECT_EQ(again->Get("delta"), "");

  auto third = EncryptedStringDict::Create("mixed.dat");  // the save from Remove holds every edit
  EXPECT_EQ(third->ToJson(), again->ToJson());
  third->Clear();
  EXPECT_FALSE(third->HasKey("alpha"));
  EXPECT_EQ(third->ToJson(), "{}");
}

// Keys the cipher cannot carry as they are (a zero byte is dropped as fill,
// bytes that are not UTF-8 are replaced) come back under their deciphered form
// only, whether or not other entries were read before.
TEST_F(StringDictTest, EncryptedKeysTheCipherAltersAreFoundByTheirDecipheredForm) {
  const std::string withZero("a\0b", 3), notUtf8 = "\xff", replaced = "\xEF\xBF\xBD";
  auto dict = EncryptedStringDict::Create("odd.dat");
  dict->Set(withZero, "zero");
  dict->Set(notUtf8, "byte");
  dict->Set("plain", "text");
  ASSERT_TRUE(dict->Serialize());
  for (bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "after a read of another key" : "as loaded");
    auto again = EncryptedStringDict::Create("odd.dat");
    if (readFirst) {
      EXPECT_EQ(again->Get("plain"), "text");
    }
    EXPECT_EQ(again->Get(withZero), "");
    EXPECT_FALSE(again->HasKey(notUtf8));
    EXPECT_EQ(again->Get("ab"), "zero");
    EXPECT_EQ(again->Get(replaced), "byte");
    EXPECT_EQ(again->ToJson(), R"({"ab":"zero","plain":"text",")" + replaced + R"(":"byte"})");
    again->Remove("ab");  // its record is under another enciphered key: nothing is removed
    EXPECT_EQ(again->Get("ab"), "zero");
  }
}

TEST_F(StringDictTest, EncryptedStoreNeedsTheSameCipherSettings) {
  auto dict = EncryptedStringDict::Create("keyed.dat");
  dict->Set("key", "value");
  dict->Serialize();
  storage_test::InstallSettings(storage_test::PublishedDesSBox());
  auto other = EncryptedStringDict::Create("keyed.dat");
  EXPECT_FALSE(other->HasKey("key"));
}

}  // namespace
