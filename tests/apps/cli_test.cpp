// The command lines of the real binaries: usage texts and the scripts' API listing.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/files.h"

namespace {

// The status stays -1 when popen fails or the process is ended by a signal, so a test that expects
// 0 also fails on a crash; a binary the shell cannot find gives 127.
struct BinaryRun {
  int status = -1;
  std::string out;  // standard output only: listings must not carry log lines
};

// Runs the command through the shell that popen starts. The arguments are pasted in unquoted, so
// the shell splits them at spaces, and a value with spaces or shell characters would need its own
// quoting.
BinaryRun RunBinary(const std::string& binary, const std::string& args) {
  const std::string command = std::string(TEMBRA_BINARY_DIR) + "/apps/" + binary + "/" + binary + " " + args + " 2>/dev/null";
  BinaryRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // The loop has read to end of file by now, so the child is not left blocked on a full pipe while
  // pclose waits for it. The result is a raw wait status and has to be unpacked before it can be
  // compared with an exit code.
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// class -> member -> kind, with the form of a static ("static" is called,
// "static property" is read) and whether an event belongs to the class.
using Api = std::map<std::string, std::map<std::string, std::string>>;

// Reads "form" only for a static and "static" only for an event, because RapidJSON asserts on a
// missing member and the other kinds need not carry these keys. A static with form "property"
// becomes "static property"; with another form it stays "static".
std::string KindOf(const rapidjson::Value& member) {
  std::string kind = member["kind"].GetString();
  if (kind == "static" && std::string(member["form"].GetString()) == "property") return "static property";
  if (kind == "event" && member["static"].GetBool()) return "static event";
  return kind;
}

// Writes `error` only on failure, so the caller must pass in an empty string to tell success from
// failure.
Api ListedApi(const std::string& json, std::string& error) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  Api api;
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("classes")) {
    error = "the listing is not the expected JSON document";
    return api;
  }
  for (const auto& cls : doc["classes"].GetArray()) {
    // Indexing creates the class entry even if its member list is empty, which lets Missing report
    // such a class. A member name listed twice keeps the last kind.
    auto& members = api[cls["name"].GetString()];
    for (const auto& m : cls["members"].GetArray()) members[m["name"].GetString()] = KindOf(m);
  }
  return api;
}

// The expected file is nested objects, {"Class": {"member": "kind"}}, and its kinds must be
// spelled as KindOf spells them, or Missing reports the member from both sides.
Api ExpectedApi(const std::string& json, std::string& error) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  Api api;
  if (doc.HasParseError() || !doc.IsObject()) {
    error = "the expected list is not a JSON object";
    return api;
  }
  for (const auto& cls : doc.GetObject()) {
    auto& members = api[cls.name.GetString()];
    for (const auto& m : cls.value.GetObject()) members[m.name.GetString()] = m.value.GetString();
  }
  return api;
}

// "Class.member (kind)" for each entry of `a` that `b` lacks or gives another kind.
std::string Missing(const Api& a, const Api& b) {
  std::string out;
  for (const auto& [cls, members] : a) {
    auto other = b.find(cls);
    for (const auto& [name, kind] : members) {
      // The order of the tests matters: the end iterator must not be dereferenced, and at() throws
      // for a name that count() has not confirmed.
      const bool found = other != b.end() && other->second.count(name) && other->second.at(name) == kind;
      if (!found) out += "  " + cls + "." + name + " (" + kind + ")\n";
    }
    // The inner loop never runs for a class without members, so its absence from `b` has to be
    // reported here.
    if (members.empty() && other == b.end()) out += "  " + cls + " (no members)\n";
  }
  return out;
}

TEST(HostCommandLine, HelpPrintsTheUsageAndExitsZero) {
  struct Case {
    const char* binary;
    const char* args;
    const char* usage;
  };
  // Each usage is a fragment to find in the output, not the whole text. The rows with further
  // arguments require help to win over them: a settings path that does not exist must still end in
  // exit code 0.
  const Case cases[] = {
      {"tembra-host", "--help", "usage: tembra-host --settings FILE"},
      {"tembra-host", "-h", "--lua-api"},
      {"tembra-host", "--settings /nonexistent/settings.json --help", "--fixed-dt S"},
      {"tembra-devserver", "--help", "usage: tembra-devserver"},
      {"tembra-devserver", "--http-port 0 --help", "--udp-port N"},
      {"tembra-devserver", "-h", "--hotfix-fault HOST:MODE"},
      {"tembra-content", "--help", "usage: tembra-content --settings FILE"},
      {"tembra-content", "-h", "--sign-file ARCHIVE"},
      {"tembra-content", "--out /nonexistent --help", "--public-key FILE"},
  };
  for (const Case& c : cases) {
    BinaryRun run = RunBinary(c.binary, c.args);
    EXPECT_EQ(run.status, 0) << c.binary << " " << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.usage), std::string::npos) << c.binary << " " << c.args << "\n" << run.out;
  }
}

TEST(HostCommandLine, LuaApiListsEveryExpectedClassAndMemberWithItsKind) {
  BinaryRun run = RunBinary("tembra-host", "--lua-api");
  ASSERT_EQ(run.status, 0);
  std::string error;
  const Api listed = ListedApi(run.out, error);
  ASSERT_EQ(error, "") << run.out.substr(0, 400);
  std::string expectedText;
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/tests/lua/expected_lua_api.json", expectedText));
  const Api expected = ExpectedApi(expectedText, error);
  ASSERT_EQ(error, "");
  // Guards against a truncated expected list, since an empty one would make the first comparison
  // below pass with nothing checked.
  ASSERT_GT(expected.size(), 50u);
  EXPECT_EQ(Missing(expected, listed), "") << "expected but not bound in this form (tests/lua/expected_lua_api.json)";
  EXPECT_EQ(Missing(listed, expected), "") << "bound but not in tests/lua/expected_lua_api.json";
}

TEST(HostCommandLine, CommittedLuaApiReferenceIsTheGeneratedOne) {
  BinaryRun run = RunBinary("tembra-host", "--lua-api-markdown");
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.out.find("# Lua API"), std::string::npos);
  std::string committed;
  ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/docs/lua-api.md", committed));
  // Compares byte for byte, so a changed line ending also counts as stale. Testing a bool keeps a
  // failure from printing both documents.
  EXPECT_TRUE(committed == run.out) << "docs/lua-api.md is stale: run cmake --build " << TEMBRA_BINARY_DIR
                                    << " --target lua-api-doc and commit it";
}

}  // namespace
