// scripts/run.sh, behind `make run`: the development server for the host run
// by hand, the host against it, and the server gone when the host ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace {

struct ScriptRun {
  int status = -1;
  std::string output;
};

ScriptRun RunScript(const std::string& hostArgs) {
  const std::string command = "bash " + std::string(TEMBRA_SOURCE_DIR) + "/scripts/run.sh " + TEMBRA_BINARY_DIR + " " +
                              hostArgs + " </dev/null 2>&1";
  ScriptRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Whether something still listens on the loopback TCP port.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

TEST(RunScript, RunsTheHostAgainstItsOwnServerAndStopsTheServerWhenTheHostEnds) {
  const std::filesystem::path data =
      std::filesystem::temp_directory_path() / ("tembra_run_script_" + std::to_string(::getpid()));
  std::filesystem::remove_all(data);
  struct Case {
    std::string hostArgs;
    int status;  // the host's, passed on
    const char* line;
  };
  const Case cases[] = {
      // The settings it writes have real ports: the remote content is brought up to date and the game runs.
      {"--seconds 2 --data " + data.string(), 0, "[Demo] news: content version 2, downloaded from the delivery hosts"},
      {"--frames zero", 2, "--frames needs a positive whole number"},
  };
  for (const Case& c : cases) {
    ScriptRun run = RunScript(c.hostArgs);
    EXPECT_EQ(run.status, c.status) << c.hostArgs << "\n" << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.hostArgs << "\n" << run.output;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(run.output, port, std::regex("== development server on 127\\.0\\.0\\.1:([0-9]+) ")))
        << run.output;
    EXPECT_FALSE(Listening(std::stoi(port[1]))) << "the development server outlived the host\n" << run.output;
  }
  std::filesystem::remove_all(data);
}

}  // namespace
