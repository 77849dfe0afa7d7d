/*
 * Exercises the Linux platform bridge, its base class and the services settings check through
 * state the whole process shares: environment variables, the writable data folder, the installed
 * settings and the logger. Tests change that state, call the bridge or the check, and compare the
 * answers. Helper classes put environment variables back in their destructors, while the data
 * folder and the settings are reset by hand at the end of a test. Opening a web address is
 * observed from outside: a shell script found on PATH writes down its arguments, and a logger
 * subscription collects what the bridge reports.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "platform/paths.h"
#include "services/platform_interface_linux.h"

namespace {

using Vantix::PlatformInterface;
using Vantix::PlatformInterfaceLinux;

// Sets the locale variables for one test and puts them back.
class LocaleEnvironment {
 public:
  // A null argument means the variable is unset for the test, which is not the same as being set
  // to an empty string.
  LocaleEnvironment(const char* all, const char* messages, const char* lang) {
    // Copies the values before anything is changed, because a later setenv or unsetenv may
    // invalidate the pointer getenv returned. A nullopt entry records that the variable was not
    // set.
    for (const char* name : kNames) saved_.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    Set("LC_ALL", all);
    Set("LC_MESSAGES", messages);
    Set("LANG", lang);
  }
  ~LocaleEnvironment() {
    // Entry i of saved_ belongs to entry i of kNames, so a variable that was unset becomes unset
    // again instead of empty.
    for (size_t i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void Set(const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// The first three fields are the environment, null for unset; the last two are the expected
// answers.
struct LocaleCase {
  const char* all;
  const char* messages;
  const char* lang;
  const char* locale;
  const char* country;
};

TEST(PlatformInterfaceLinuxTest, LocaleAndCountryComeFromTheEnvironment) {
  // The rows fix the precedence: LC_ALL wins over LANG, and LC_MESSAGES wins over LANG. The
  // encoding and modifier are cut off, so "fr_CA.UTF-8@euro" gives locale "fr_CA", and the part
  // after the underscore gives country "CA".
  const LocaleCase cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", "de_DE", "DE"},
      {"fr_CA.UTF-8@euro", nullptr, "de_DE.UTF-8", "fr_CA", "CA"},
      {nullptr, "ja_JP", "de_DE", "ja_JP", "JP"},
      {nullptr, nullptr, "C.UTF-8", "zh_CN", "CN"},  // no locale: the base answers
      {nullptr, nullptr, "POSIX", "zh_CN", "CN"},
      {nullptr, nullptr, nullptr, "zh_CN", "CN"},
      {nullptr, nullptr, "en", "en", "CN"},  // a language alone names no country
  };
  // One object serves every row, so an answer kept from an earlier row would fail the next one:
  // the environment has to be read on each call.
  PlatformInterfaceLinux p;
  for (const auto& c : cases) {
    // Destroyed at the end of each round, so every row starts from the original environment.
    LocaleEnvironment env(c.all, c.messages, c.lang);
    EXPECT_EQ(p.GetLocale(), c.locale) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(p.GetCurrentLanguage(), c.locale);
    EXPECT_EQ(p.GetCountry(), c.country) << c.locale;
  }
}

TEST(PlatformInterfaceLinuxTest, SystemFiguresAreTheProcessAndTheDataFolders) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("svc-linux-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // size is taken. 1000 here and 234 in the subfolder make the 1234 expected below, which shows
  // that subfolders count.
  std::ofstream(dir / "a.bin") << std::string(1000, 'x');
  std::ofstream(dir / "sub" / "b.bin") << std::string(234, 'y');
  // Kept so the process-wide folder can be put back at the end.
  std::string previous = platform::WritableDataFolder();
  platform::SetWritableDataFolder(dir.string());

  PlatformInterfaceLinux p;
  EXPECT_EQ(p.GetAppDataSize(), 1234);
  struct statvfs s {};
  ASSERT_EQ(statvfs(dir.c_str(), &s), 0);
  // statvfs counts f_blocks in units of f_frsize, not f_bsize. Both factors are widened first so
  // the product is computed in 64 bits.
  EXPECT_EQ(p.GetTotalDiskSpaceInBytes(), static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize));
  EXPECT_GT(p.GetRemainingDiskSpaceInBytes(), 0);
  EXPECT_LE(p.GetRemainingDiskSpaceInBytes(), p.GetTotalDiskSpaceInBytes());
  // A megabyte touched shows in the resident set.
  int64_t before = p.GetMemoryUsed();
  // Filling the vector with ones writes to its pages, which makes them resident; memory merely
  // reserved would not count. The block is 8 MiB and the check asks for 4 MiB of growth, leaving
  // room for other changes in the process.
  std::vector<char> block(8 << 20, 1);
  EXPECT_GE(p.GetMemoryUsed(), before + (4 << 20)) << static_cast<int>(block[100]);

  // A folder that does not exist gives zero for both figures, not an exception.
  platform::SetWritableDataFolder(dir.string() + "/missing");
  EXPECT_EQ(p.GetAppDataSize(), 0);
  EXPECT_EQ(p.GetTotalDiskSpaceInBytes(), 0);
  platform::SetWritableDataFolder(previous);
  fs::remove_all(dir);
}

TEST(PlatformInterfaceLinuxTest, OsAndBaseAnswers) {
  PlatformInterfaceLinux p;
  EXPECT_EQ(p.GetOSName(), "Linux");
  EXPECT_FALSE(p.GetOSVersion().empty());
  EXPECT_EQ(p.GetChannel(), 60);
  EXPECT_FALSE(p.IsSystemAndroid());
  EXPECT_FALSE(p.IsSystemIOS());
  EXPECT_TRUE(p.GetLogFlag());
  // The two missing answers differ in form: no deep link is nullopt, while no MCC is an empty
  // string.
  EXPECT_EQ(p.GetDeeplinkUri(), std::nullopt);
  EXPECT_EQ(p.GetMCC(), "");
  // The default bridge of this build is the Linux one.
  PlatformInterface::SetInstance(nullptr);
  EXPECT_NE(dynamic_cast<PlatformInterfaceLinux*>(&PlatformInterface::Instance()), nullptr);
}

TEST(PlatformInterfaceTest, GenerateUUIDIsLowerHexIn8_4_4_4_12AndNew) {
  PlatformInterface p;
  // regex_match has to cover the whole string, so extra characters around the id or upper-case
  // digits fail.
  const std::regex format("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = p.GenerateUUID();
    EXPECT_TRUE(std::regex_match(id, format)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so 200 entries mean that no two of the 200 ids were equal.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace

#include "platform/sdk/social.h"
#include "platform/settings.h"
#include "services/services_settings.h"

namespace {

TEST(ServicesSettingsTest, MistypedValuesAreRefusedNamingTheKey) {
  // Each row has one bad value and the dotted path expected in the error. Besides wrong types, the
  // rows cover negative delays and sign-in words that are misspelt, differently cased or empty.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"ads": {"rewarded_unit_id": 12}})", "ads.rewarded_unit_id"},
      {R"({"platform": {"java_side": "yes"}})", "platform.java_side"},
      {R"({"java": {"class_path": ["a.jar"]}})", "java.class_path"},
      {R"({"ads": {"standin": {"fail_next_loads": "2"}}})", "ads.standin.fail_next_loads"},
      {R"({"ads": {"standin": {"load_delay_ms": -5}}})", "ads.standin.load_delay_ms"},
      {R"({"ads": {"standin": {"close_before_reward": 1}}})", "ads.standin.close_before_reward"},
      {R"({"ads": {"standin": {"reward_amount": "ten"}}})", "ads.standin.reward_amount"},
      {R"({"analytics": {"api_key": 5}})", "analytics.api_key"},
      {R"({"social": {"client_token": true}})", "social.client_token"},
      {R"({"social": {"standin": {"delay_ms": -1}}})", "social.standin.delay_ms"},
      {R"({"social": {"standin": {"login": "canceled"}}})", "social.standin.login"},
      {R"({"social": {"standin": {"login": "Signed_In"}}})", "social.standin.login"},
      {R"({"social": {"standin": {"login": ""}}})", "social.standin.login"},
      {R"({"social": {"standin": {"login": 1}}})", "social.standin.login"},
      {R"({"helpdesk": {"domain": ["a"]}})", "helpdesk.domain"},
  };
  for (const auto& [json, key] : cases) {
    // The check takes no argument and reads the installed settings, so each row has to be
    // installed before it is called.
    platform::Settings::Install(platform::Settings::FromJson(json));
    try {
      Vantix::ValidateServicesSettings();
      // Reached only if nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "accepted " << json;
    } catch (const platform::SettingsError& e) {
      // The key is searched together with its quotes, so a longer key that merely contains it does
      // not pass.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + key + "\""), std::string::npos) << e.what();
    }
  }
  // The demo settings have to pass the same check, which guards against one that refuses too much.
  platform::Settings::Install(platform::Settings::LoadFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json"));
  EXPECT_NO_THROW(Vantix::ValidateServicesSettings());
  // Installs empty settings so that the last ones used here do not reach later tests.
  platform::Settings::Install(platform::Settings::FromJson("{}"));
}

// Every outcome the services README names is accepted and is the one the
// stand-in plays; "none" answers a sign-in with no result at all.
TEST(ServicesSettingsTest, EveryNamedSignInOutcomeIsAcceptedAndPlayed) {
  using Outcome = sdk::social::StandInScript::Outcome;
  const std::pair<const char*, Outcome> cases[] = {
      {"signed_in", Outcome::SignedIn}, {"cancelled", Outcome::Cancelled}, {"error", Outcome::Error},
      {"empty", Outcome::Empty},        {"none", Outcome::NoResult},
  };
  for (const auto& [name, outcome] : cases) {
    // The raw string stops just after the opening quote of the value, so for "empty" the text
    // becomes {"social": {"standin": {"login": "empty"}}}.
    platform::Settings::Install(
        platform::Settings::FromJson(std::string(R"({"social": {"standin": {"login": ")") + name + "\"}}}"));
    EXPECT_NO_THROW(Vantix::ValidateServicesSettings()) << name;
    EXPECT_EQ(sdk::social::StandInScriptFromSettings().login, outcome) << name;
  }
  platform::Settings::Install(platform::Settings::FromJson("{}"));
}

}  // namespace

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/log.h"

namespace {

using Vantix::PlatformInterface;
using Vantix::PlatformInterfaceLinux;

TEST(PlatformInterfaceTest, WebAddressesAreHttpOrHttpsWithAHost) {
  struct Case {
    const char* url;
    bool web;
    const char* origin;
  };
  const Case cases[] = {
      {"https://example.com", true, "https://example.com"},
      {"http://example.com:8080/a/b?c=d#e", true, "http://example.com:8080"},
      {"HTTPS://Example.COM/Path", true, "HTTPS://Example.COM"},
      {"https://user:pw@example.com/x", true, "https://example.com"},
      {"https://example.com?token=abc", true, "https://example.com"},
      {"http://", false, "http://"},
      {"http://:80/", false, "http://:80"},
      {"https://@/", false, "https://"},
      {"https://exa mple.com", false, "https://exa mple.com"},
      {"https://example.com/\n", false, "https://example.com"},
      {"javascript:alert(1)", false, "(not a web address)"},
      {"file:///etc/passwd", false, "(not a web address)"},
      {"ftp://example.com", false, "(not a web address)"},
      {"example.com", false, "(not a web address)"},
      {"", false, "(not a web address)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatformInterface::IsWebAddress(c.url), c.web) << c.url;
    EXPECT_EQ(PlatformInterface::WebAddressOrigin(c.url), c.origin) << c.url;
  }
}

// Sets (or, with null, unsets) environment variables for one test and puts them back.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // Name and old value are copied before the change. Setting the same name twice adds two
    // entries, the older one first.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Environment() {
    // Undone newest first, so for a name set twice the original value is written last and stays.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A stand-in xdg-open first on the PATH that appends its arguments, one
// invocation a line, to a file; the log lines of the run are kept.
class OpenUrlTest : public ::testing::Test {
 protected:
  OpenUrlTest() {
    namespace fs = std::filesystem;
    dir_ = fs::temp_directory_path() / ("svc-open-url-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "empty");
    const fs::path script = dir_ / "bin" / "xdg-open";
    // Writes the argument count, a bar and the first argument. An address passed whole gives "1|"
    // and the address, while one split by a shell would show another count or a shortened text.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << (dir_ / "calls").string() << "'\n";
    ::chmod(script.c_str(), 0755);
    platform::Logger::SetConsoleEnabled(false);
    // The callback writes to logs through this, so the destructor has to unsubscribe before the
    // members go.
    logId_ = platform::Logger::Subscribe(
        [this](std::string_view m, std::string_view, platform::LogType) { logs.emplace_back(m); });
  }
  ~OpenUrlTest() override {
    platform::Logger::Unsubscribe(logId_);
    std::filesystem::remove_all(dir_);
  }
  std::string Bin() const { return (dir_ / "bin").string(); }
  std::string Empty() const { return (dir_ / "empty").string(); }
  // The calls recorded once `count` are there (or after 10 s).
  std::vector<std::string> Calls(size_t count) const {
    std::vector<std::string> lines;
    // The script runs as a process of its own and may write after OpenURL has returned, hence the
    // polling. A missing file reads as no lines, and when time runs out the lines found so far are
    // returned for the caller's comparison to fail on.
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::ifstream in(dir_ / "calls");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> logs;

 private:
  std::filesystem::path dir_;
  int logId_ = 0;
};

TEST_F(OpenUrlTest, AWebAddressGoesToXdgOpenAsOneArgumentOnlyWithADesktop) {
  PlatformInterfaceLinux p;
  Environment env;
  // PATH holds only the script's folder, so a real xdg-open elsewhere is not found through it.
  env.Set("PATH", Bin().c_str());
  // No desktop session: nothing is started.
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(PlatformInterfaceLinux::HasDesktop());
  p.OpenURL("https://no-desktop.example/x");
  EXPECT_TRUE(Logged("no desktop session, not opened: https://no-desktop.example"));

  // One of the two variables is enough for a desktop; the next test sets only DISPLAY.
  env.Set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_TRUE(PlatformInterfaceLinux::HasDesktop());
  // Refused before anything is started.
  p.OpenURL("javascript:alert(1)");
  p.OpenURL("file:///etc/passwd");
  EXPECT_TRUE(Logged("OpenURL refused: not an http or https address"));
  // Shell syntax in the address reaches xdg-open untouched, as one argument.
  const std::string url = "https://example.com/a;b$(id)`x`&c=\"d\"?token=secret";
  p.OpenURL(url);
  // The list must hold just this line, so a call left behind by the addresses tried earlier would
  // show up here.
  EXPECT_EQ(Calls(1), std::vector<std::string>{"1|" + url});
  EXPECT_TRUE(Logged("OpenURL: opening https://example.com"));
  // The token in the query must not reach the log, which names the origin only.
  for (const std::string& l : logs) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(OpenUrlTest, WithoutXdgOpenTheAddressIsNotOpenedAndTheLogSaysWhy) {
  PlatformInterfaceLinux p;
  Environment env;
  env.Set("PATH", Empty().c_str());
  // A desktop is present here, so the call gets past that check and fails at starting the program.
  env.Set("DISPLAY", ":0");
  p.OpenURL("https://example.com/page");
  EXPECT_TRUE(Logged("xdg-open could not be started"));
  EXPECT_TRUE(Logged("not opened: https://example.com"));
}

TEST(PlatformInterfaceTest, TheBaseBridgeOpensNothingAndSaysSo) {
  std::vector<std::string> logs;
  platform::Logger::SetConsoleEnabled(false);
  const int id = platform::Logger::Subscribe([&](std::string_view m, std::string_view, platform::LogType) { logs.emplace_back(m); });
  PlatformInterface p;
  p.OpenURL("https://example.com/x?y=z");
  p.OpenURL("javascript:alert(1)");
  platform::Logger::Unsubscribe(id);
  // ASSERT leaves the test on a wrong count, before the indexing below could go out of range.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[PlatformInterface] OpenURL: nothing opens web pages here, not opened: https://example.com");
  EXPECT_EQ(logs[1], "[PlatformInterface] OpenURL refused: not an http or https address");
}

}  // namespace
