// The content build tool checks "audio" assets before packing them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "content_builder.h"
#include "engine/audio_test_files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
namespace cb = tembra::content_build;

// Reads in binary mode so bundle bytes arrive unchanged. A file that cannot be opened gives an
// empty string, not a failure.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, because opening a stream does not. An existing file is
// replaced, and the temporary stream is closed at the end of the statement, so a build started
// next sees all the bytes.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test its own temporary folder with two good sounds and one file that is not audio.
// Sources live under src and results under out, with the build description beside them.
class AudioContentBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the pattern must be writable and
    // holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "tembra-audio-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    WriteAll(root_ + "/src/sound/click.wav", testing::MakeWav({.channels = 1, .frequency = 22050, .frames = 2205}));
    WriteAll(root_ + "/src/sound/theme.ogg", testing::EncodeVorbis({.channels = 2, .frequency = 44100, .frames = 4410}));
    WriteAll(root_ + "/src/misc/notes.bin", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  }
  void TearDown() override {
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Writes the description to build.json and runs the builder on it. Repeated calls share the same
  // out folder, so a caller that wants to compare builds must read the first results before
  // calling again.
  bool Build(const std::string& description, bool scramble, std::string& error) {
    std::ofstream(root_ + "/build.json") << description;
    cb::BuildOptions o;
    o.sourceFolder = root_ + "/src";
    o.buildFile = root_ + "/build.json";
    o.outFolder = root_ + "/out";
    // The XOR depends only on the input bytes, so scrambled bundles can still be compared between
    // builds.
    if (scramble)
      o.scramble = [](std::vector<uint8_t>& b) {
        for (auto& v : b) v ^= 0x5A;
      };
    cb::BuildReport report;
    return cb::BuildContent(o, report, error);
  }

  std::string root_;
};

// The notes file is listed as plain bytes here, so it passes without an audio check.
constexpr const char* kSoundGroup = R"({"version": "1.0.0", "groups": [
  {"name": "sound", "type": "audio", "folder": "sound", "keyPrefix": "Assets/Sound/", "scramble": true},
  {"name": "misc", "type": "bytes", "folder": "misc", "keyPrefix": "Assets/Misc/"}]})";

TEST_F(AudioContentBuild, AudioAssetsThatReadWholeBuildTheSameBytesEachTime) {
  std::string error;
  ASSERT_TRUE(Build(kSoundGroup, true, error)) << error;
  const std::string catalog = ReadAll(root_ + "/out/catalog.json");
  const std::string bundle = ReadAll(root_ + "/out/bundles/sound.zip");
  EXPECT_NE(catalog.find("Assets/Sound/theme.ogg"), std::string::npos);
  EXPECT_NE(catalog.find("\"audio\""), std::string::npos);
  ASSERT_TRUE(Build(kSoundGroup, true, error)) << error;
  EXPECT_EQ(ReadAll(root_ + "/out/catalog.json"), catalog);
  EXPECT_EQ(ReadAll(root_ + "/out/bundles/sound.zip"), bundle);
}

TEST_F(AudioContentBuild, DamagedOrNonAudioFilesOfTypeAudioFailTheBuild) {
  struct Case {
    const char* name;
    std::string description;
    std::function<void()> prepare;
    const char* errorPart;
  };
  // A local copy lets the prepare functions capture the path by value.
  const std::string root = root_;
  const Case cases[] = {
      {"cut ogg", kSoundGroup,
       [root] {
         auto ogg = testing::EncodeVorbis({.channels = 2, .frequency = 44100, .frames = 4410});
         ogg.resize(ogg.size() / 2);
         WriteAll(root + "/src/sound/theme.ogg", ogg);
       },
       "asset Assets/Sound/theme.ogg (sound/theme.ogg) is not audio: Ogg Vorbis: file cut short"},
      {"bytes listed as audio",
       R"({"version": "1.0.0", "groups": [{"name": "misc", "assets": [
          {"key": "Assets/Misc/notes.bin", "file": "misc/notes.bin", "type": "audio"}]}]})",
       [] {}, "asset Assets/Misc/notes.bin (misc/notes.bin) is not audio: not a WAV or Ogg Vorbis file"},
  };
  // The cases run in order on one folder. The first leaves theme.ogg damaged, which does not
  // disturb the second because its description lists only the notes file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::string error;
    EXPECT_FALSE(Build(c.description, false, error));
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace engine
