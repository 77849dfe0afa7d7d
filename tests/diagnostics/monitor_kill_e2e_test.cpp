// The real host, killed with SIGKILL and started again on the same data
// folder: after a forced send left and before its answer came (the service
// ends with the batch exactly once, under the id it first came with), and 20
// times at random moments while a script raises errors and the service fails,
// stalls or drops its answers (every error raised in a frame that ended is
// received exactly once).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "dev_server.h"
#include "support/demo_services.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The build's demo settings with the development server's ports in place.
std::string DemoSettingsOn(const DevServer& server) {
  return test_support::WithServerPorts(ReadAll(fs::path(TEMBRA_BINARY_DIR) / "demo-settings.json"), server);
}

class KilledHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tembra_diag_kill_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    // The demo's delivery hosts and services, so that start-up runs as it does for a player.
    server_ = std::make_unique<DevServer>(
        test_support::DemoServerOptions(ReadAll(fs::path(TEMBRA_BINARY_DIR) / "demo-settings.json")));
    server_->Start();
    const std::string settings = DemoSettingsOn(*server_);
    ASSERT_NE(settings.find("127.0.0.1"), std::string::npos);
    std::ofstream(dir_ / "settings.json") << settings;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    server_.reset();
    fs::remove_all(dir_);
  }

  // Starts the host with its output in `log`; returns at once.
  void StartHost(const std::vector<std::string>& extra, const fs::path& log) {
    std::vector<std::string> args = {std::string(TEMBRA_BINARY_DIR) + "/apps/tembra-host/tembra-host",
                                     "--settings", (dir_ / "settings.json").string(),
                                     "--content", std::string(TEMBRA_BINARY_DIR) + "/demo-content",
                                     "--data", (dir_ / "data").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (!out || ::dup2(::fileno(stdout), 2) < 0) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  bool WaitFor(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int WaitExit() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path dir_;
  std::unique_ptr<DevServer> server_;
  pid_t pid_ = -1;
};

// Each event object of a kept body, as compact JSON text.
std::vector<std::string> Events(const std::string& body) {
  std::vector<std::string> out;
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("data")) return out;
  for (const auto& e : doc["data"].GetArray()) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    e.Accept(w);
    out.emplace_back(buffer.GetString(), buffer.GetSize());
  }
  return out;
}

// Sets the current user id in the preferences file, so each run's events are told apart by "userid".
void SetUserId(const fs::path& prefsFile, int id) {
  rapidjson::Document doc;
  const std::string text = fs::exists(prefsFile) ? ReadAll(prefsFile) : "{}";
  doc.Parse(text.c_str());
  ASSERT_TRUE(doc.IsObject()) << text;
  doc.RemoveMember("tembra_user_id");
  rapidjson::Value value(rapidjson::kObjectType);
  value.AddMember("int", id, doc.GetAllocator());
  doc.AddMember("tembra_user_id", value, doc.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  doc.Accept(w);
  std::ofstream(prefsFile) << buffer.GetString();
}

// "messageId = N" of every line beginning with `marker`.
std::vector<uint64_t> IdsAfter(const std::string& log, const std::string& marker) {
  std::vector<uint64_t> ids;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
    ids.push_back(std::stoull(log.substr(at + marker.size())));
  return ids;
}

TEST_F(KilledHost, BatchesOfAForcedSendCutOffByAKillArriveExactlyOnceAfterTheNextStart) {
  // The service keeps what it reads and never answers.
  server_->Bi().SetFault(BiFault::Stall);
  const fs::path prefs = dir_ / "data/prefs.json";
  SetUserId(prefs, 1001);
  StartHost({"--seconds", "60"}, dir_ / "first.log");
  // Start-up's BI events of the content update (and any error it logged) are queued by then.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(dir_ / "first.log").find("[PreInitView]Update state -> SwitchScene") != std::string::npos; }, 30))
      << ReadAll(dir_ / "first.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = server_->Bi().Received();
  ASSERT_EQ(::kill(pid_, SIGUSR1), 0);
  ASSERT_TRUE(WaitFor([&] { return server_->Bi().Received() > before; }, 20)) << ReadAll(dir_ / "first.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every request of the round has arrived
  ASSERT_EQ(::kill(pid_, SIGKILL), 0);
  WaitExit();
  const std::string first = ReadAll(dir_ / "first.log");
  ASSERT_NE(first.find("[CSErrorLog]step.force send 强制发送所有ErrorLog,并保存到PlayerPrefs"), std::string::npos) << first;
  ASSERT_EQ(first.find("step.force send callback"), std::string::npos) << "no forced answer may have come\n" << first;
  const size_t keptBeforeRestart = server_->Bi().Batches().size();
  ASSERT_GT(keptBeforeRestart, 0u);

  server_->Bi().SetFault(BiFault::None);
  SetUserId(prefs, 2002);
  StartHost({"--seconds", "6"}, dir_ / "second.log");
  WaitExit();  // its status says whether the game started, which is not the point here
  const std::string second = ReadAll(dir_ / "second.log");
  const std::vector<uint64_t> recovered = IdsAfter(second, "[CSErrorLog]step.recover 恢复一条待发送的ErrorLog, messageId = ");
  ASSERT_FALSE(recovered.empty()) << second;
  const std::vector<uint64_t> confirmed = IdsAfter(second, "收到一条普通ErrorLog请求回复，成功，messageId = ");
  const std::vector<BiBatch> kept = server_->Bi().Batches();
  for (uint64_t id : recovered) {
    SCOPED_TRACE(id);
    EXPECT_NE(std::find(confirmed.begin(), confirmed.end(), id), confirmed.end()) << second;
    auto batch = std::find_if(kept.begin(), kept.end(), [id](const BiBatch& b) { return b.messageId == id; });
    ASSERT_NE(batch, kept.end());
    EXPECT_LT(static_cast<size_t>(batch - kept.begin()), keptBeforeRestart) << "it had arrived before the kill";
  }
  // Every event of the killed run is kept, and only in the batches sent again under their own ids.
  int firstRunEvents = 0;
  for (const BiBatch& b : kept) {
    const bool resent = std::find(recovered.begin(), recovered.end(), b.messageId) != recovered.end();
    for (const std::string& e : Events(b.body)) {
      const bool fromFirstRun = e.find("\"userid\":\"1001\"") != std::string::npos;
      EXPECT_TRUE(!fromFirstRun || resent) << "batch " << b.messageId << " counts again: " << e;
      EXPECT_TRUE(fromFirstRun || e.find("\"userid\":\"2002\"") != std::string::npos) << e;
      firstRunEvents += fromFirstRun;
    }
  }
  EXPECT_GT(firstRunEvents, 0);
  EXPECT_GE(server_->Bi().Duplicates(), static_cast<int>(recovered.size()));
}

// Each error names its run and its frame ("kill test <run>-<frame>"). At the
// start of a frame the script appends the frame before it to raised.txt: that
// frame ended, so its error is on disk by then whatever comes next.
std::string RaisingScript(const fs::path& raised, int run, int errors) {
  return "local n = 0\n"
         "local raised = io.open('" + raised.string() + "', 'a')\n"
         "function LuaUpdate()\n"
         "  if n > 0 and n <= " + std::to_string(errors) + " then\n"
         "    raised:write('" + std::to_string(run) + "-' .. n .. '\\n')\n"
         "    raised:flush()\n"
         "  end\n"
         "  n = n + 1\n"
         "  if n <= " + std::to_string(errors) + " then error('kill test " + std::to_string(run) + "-' .. n) end\n"
         "end\n";
}

TEST_F(KilledHost, TwentyKillsAtRandomMomentsWhileTheServiceMisbehavesLoseNoRaisedErrorAndRepeatNone) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  server_->Bi().SetStallMs(2500);
  // The service changes its ways every 100 to 400 ms: answers, fails, stalls, drops the answer.
  std::atomic<bool> done{false};
  std::thread faults([&, faultSeed = random()] {
    std::mt19937 r(faultSeed);
    const BiFault kinds[] = {BiFault::None, BiFault::Fail, BiFault::Stall, BiFault::Drop};
    while (!done.load()) {
      server_->Bi().SetFault(kinds[r() % 4]);
      for (int slept = 0, span = 100 + static_cast<int>(r() % 300); slept < span && !done.load(); slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const fs::path raised = dir_ / "raised.txt";
  constexpr int kRuns = 20, kErrorsPerRun = 400;
  for (int run = 1; run <= kRuns; ++run) {
    const fs::path script = dir_ / ("run" + std::to_string(run) + ".lua");
    std::ofstream(script) << RaisingScript(raised, run, kErrorsPerRun);
    StartHost({"--seconds", "30", "--entry", script.string()}, dir_ / ("run" + std::to_string(run) + ".log"));
    // Anywhere from start-up to well into the game.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2300));
    ASSERT_EQ(::kill(pid_, SIGKILL), 0);
    WaitExit();
  }
  done = true;
  faults.join();
  server_->Bi().SetFault(BiFault::None);

  // A last run raises nothing and stops on its own: what was left is delivered.
  const fs::path quiet = dir_ / "quiet.lua";
  std::ofstream(quiet) << "function LuaUpdate() end\n";
  StartHost({"--seconds", "8", "--entry", quiet.string()}, dir_ / "last.log");
  WaitExit();

  std::map<std::string, int> received;
  const std::regex error("kill test ([0-9]+-[0-9]+)");
  for (const BiBatch& b : server_->Bi().Batches()) {
    const std::string& body = b.body;
    for (std::sregex_iterator it(body.begin(), body.end(), error), end; it != end; ++it) ++received[(*it)[1].str()];
  }
  std::set<std::string> completed;
  std::ifstream in(raised);
  for (std::string line; std::getline(in, line);) completed.insert(line);
  ASSERT_GT(completed.size(), 100u) << "the runs raised too little to show anything";
  std::vector<std::string> lost, repeated;
  for (const std::string& id : completed)
    if (!received.contains(id)) lost.push_back(id);
  for (const auto& [id, count] : received)
    if (count != 1) repeated.push_back(id + " x" + std::to_string(count));
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << completed.size() << " lost, first " << lost.front() << "\n"
                            << ReadAll(dir_ / "last.log");
  EXPECT_TRUE(repeated.empty()) << repeated.size() << " repeated, first " << repeated.front();
  std::printf("[kill test] %zu errors raised in frames that ended, %zu received, %d requests, %d duplicates kept once\n",
              completed.size(), received.size(), server_->Bi().Received(), server_->Bi().Duplicates());
}

}  // namespace
