// tembra-content run as a program: the bytes it writes depend only on its input.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/catalog/catalog.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/catalog/content_bundle.h"

namespace {

namespace fs = std::filesystem;
using tembra::test::ContentFixture;
using tembra::test::ReadFile;
using tembra::test::WriteFile;

struct ToolRun {
  int status = -1;
  std::string output;
};

ToolRun Tool(const std::string& arguments) {
  ToolRun run;
  std::string command = std::string(TEMBRA_CONTENT_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ContentToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content.WriteDefaultSources();
    // The demo settings give the scrambling keys; the prefix is added here.
    std::string settings = ReadFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json");
    settings.replace(settings.find('{'), 1, "{\"content\": {\"remote_load_path_prefix\": \"https://content.placeholder\"},");
    WriteFile(Settings(), settings);
    WriteFile(Build(), R"({"version": "2.0.0", "groups": [
      {"name": "lua", "labels": ["Lua"], "type": "text", "folder": "lua", "keyPrefix": "Assets/Lua/", "keySuffix": ".bytes", "scramble": true},
      {"name": "config", "remote": true, "labels": ["Default"], "type": "text", "folder": "config", "keyPrefix": "Assets/Config/"}]})");
  }
  std::string Settings() const { return content.Root() + "/settings.json"; }
  std::string Build() const { return content.Root() + "/build.json"; }
  ToolRun BuildInto(const std::string& name, const std::string& build, const std::string& more = {}) {
    const std::string r = content.Root() + "/" + name;
    return Tool("--settings " + Settings() + " --source " + content.Source() + " --out " + r + "/out --cdn " + r +
                "/cdn --build " + build + " --sign-key " + content.KeyFile() + " " + more);
  }
  engine::catalog::CatalogData BuiltCatalog(const std::string& name) {
    std::string error;
    auto data = engine::catalog::ParseCatalog(ReadFile(content.Root() + "/" + name + "/out/catalog.json"), error);
    EXPECT_TRUE(data.has_value()) << error;
    return data.value_or(engine::catalog::CatalogData{});
  }
  ContentFixture content;
};

TEST_F(ContentToolTest, SameInputGivesSameBytesAndATrustedCatalog) {
  // The same input includes the content sequence; a rebuild may repeat the last one.
  ToolRun first = BuildInto("one", Build(), "--sequence 4");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("2 bundles, 4 assets, signed, content sequence 4"), std::string::npos) << first.output;
  ToolRun second = BuildInto("two", Build(), "--sequence 4");
  ASSERT_EQ(second.status, 0) << second.output;

  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(content.Root() + "/one")) {
    if (!e.is_regular_file()) continue;
    ++files;
    const std::string rel = fs::relative(e.path(), content.Root() + "/one").string();
    EXPECT_TRUE(ReadFile(e.path().string()) == ReadFile(content.Root() + "/two/" + rel)) << rel;
  }
  EXPECT_EQ(files, 6);  // out: catalog, hash, lua bundle; cdn/2.0.0: catalog, hash, config bundle
  EXPECT_TRUE(fs::exists(content.Root() + "/one/cdn/2.0.0/catalog_2.0.0.json"));

  // What it built is trusted by the catalog with the signing key's public half, and scripts are scrambled.
  auto config = content.Config();
  config.contentFolder = content.Root() + "/one/out";
  config.inPackVersion = "2.0.0";
  engine::catalog::Catalog catalog(config);
  ASSERT_TRUE(catalog.Initialize().Succeeded());
  auto script = catalog.LoadAsset("Assets/Lua/main.lua.bytes");
  ASSERT_TRUE(script.Succeeded()) << script.Error();
  EXPECT_NE(std::string(script.Result().bytes.begin(), script.Result().bytes.end()), "print('main')\n");
  EXPECT_EQ(script.Result().bytes.size(), std::string("print('main')\n").size());
}

TEST_F(ContentToolTest, EachBuildTakesTheNextSequenceKeptBesideTheKeyAndARollbackIsMarked) {
  const std::string record = content.KeyFile() + ".sequence";
  for (int64_t expected : {1, 2, 3}) {
    const std::string name = "build" + std::to_string(expected);
    ToolRun run = BuildInto(name, Build());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(BuiltCatalog(name).sequence, expected);
    EXPECT_FALSE(BuiltCatalog(name).rollbackOf.has_value());
    EXPECT_EQ(ReadFile(record), std::to_string(expected) + "\n");
  }
  // Remote and packaged catalogs of one build carry the same number.
  EXPECT_EQ(ReadFile(content.Root() + "/build3/out/catalog.json"),
            ReadFile(content.Root() + "/build3/cdn/2.0.0/catalog_2.0.0.json"));

  ToolRun rollback = BuildInto("rollback", Build(), "--rollback --sequence 1");
  ASSERT_EQ(rollback.status, 0) << rollback.output;
  EXPECT_NE(rollback.output.find("content sequence 1 (a rollback)"), std::string::npos) << rollback.output;
  EXPECT_EQ(BuiltCatalog("rollback").sequence, 1);
  EXPECT_EQ(BuiltCatalog("rollback").rollbackOf, std::optional<int64_t>(3));
  EXPECT_EQ(ReadFile(record), "3\n");  // the next build still moves past every number used

  struct Case {
    const char* name;
    std::string options, message;
  };
  const Case refused[] = {
      {"below the last number, not a rollback", "--sequence 2", "sequence 2 is below the last one built (3)"},
      {"a rollback without its older number", "--rollback", "a rollback build needs an explicit sequence below the last one built (3)"},
      {"a rollback that is not older", "--rollback --sequence 3", "below the last one built (3)"},
      {"not a number", "--sequence 2x", "--sequence takes a whole number"},
      {"another record that is damaged", "--sequence-file " + content.Root() + "/bad.sequence", "does not hold a number"},
  };
  WriteFile(content.Root() + "/bad.sequence", "seven\n");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    ToolRun run = BuildInto("refused", Build(), c.options);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(record), "3\n");
  }
}

TEST_F(ContentToolTest, PrintsThePublicKeyOfASigningKey) {
  ToolRun run = Tool("--public-key " + content.KeyFile());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, content.PublicKey() + "\n");
  WriteFile(content.Root() + "/not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(Tool("--public-key " + content.Root() + "/not-a-key.pem").status, 1);
}

TEST_F(ContentToolTest, BadInputFailsWithAMessage) {
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string message;
  };
  const std::string out = " --out " + content.Root() + "/bad";
  WriteFile(content.Root() + "/escape.json", R"({"version": "1", "groups": [{"name": "g", "folder": "../outside"}]})");
  WriteFile(content.Root() + "/twice.json", R"({"version": "1", "groups": [
    {"name": "a", "folder": "config", "keyPrefix": "K/"}, {"name": "b", "folder": "config", "keyPrefix": "K/"}]})");
  const Case cases[] = {
      {"unknown option", "--settings " + Settings() + " --source x" + out + " --frobnicate 1", 2, "unknown option"},
      {"option without value", "--settings " + Settings() + " --source x" + out + " --build", 2, "needs a value"},
      {"folder outside the source", "--settings " + Settings() + " --source " + content.Source() + out + " --build " +
           content.Root() + "/escape.json", 1, "outside the source"},
      {"key in two groups", "--settings " + Settings() + " --source " + content.Source() + out + " --build " +
           content.Root() + "/twice.json", 1, "in two groups"},
      {"signing key missing", "--settings " + Settings() + " --source " + content.Source() + out + " --build " + Build() +
           " --cdn " + content.Root() + "/badcdn --sign-key /nonexistent.pem", 1, "private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

}  // namespace
