/*
 * Tests the order reader and the include check on small trees written to disk, then on the project
 * itself. kOrder and the files Tree writes fit each other: the unchanged tree has no findings, so
 * a case can add one fault and compare the complete result. Check takes the same path as the last
 * test, ReadOrder followed by CheckTree. Each Tree has its own temporary folder, which its
 * destructor removes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "layers/layer_order.h"

namespace fs = std::filesystem;
using layers_test::CheckTree;
using layers_test::Layer;
using layers_test::ReadOrder;

namespace {

// Turns a list of findings into one string, so a failed comparison prints them all and an empty
// list equals "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const char kOrder[] = R"(# Notes

## The order of the layers

```
apps/                          the programs
src/*/*_lua.cpp src/*/*_lua.h  bindings
src/boot/                      start-up
src/content/, src/gateway/     two subsystems side by side
src/boot/base/                 what start-up shares
src/storage/
src/platform/
```
Text after the block.
)";

// A small tree that keeps the order above; each case adds one fault.
class Tree {
 public:
  // The process id keeps parallel test processes apart, the counter the trees of one process.
  Tree() : root_(fs::temp_directory_path() / ("layers_test_" + std::to_string(getpid()) + "_" + std::to_string(next_++))) {
    Write("apps/host/main.cpp", "#include \"boot/start.h\"\n#include \"host_options.h\"\n#include <string>\n");
    Write("apps/host/host_options.h", "#pragma once\n");
    Write("src/boot/start.h", "#include \"content/loader.h\"\n#include \"boot/base/config.h\"\n");
    Write("src/boot/base/config.h", "#include \"platform/files.h\"\n");
    // The spaced "#  include" must be recognized as well. The arrow from content to gateway is
    // allowed as long as nothing points back.
    Write("src/content/loader.h", "#include \"gateway/hosts.h\"\n  #  include \"storage/db.h\"\n");
    // content/generated.h does not exist, yet it resolves because src/content is a folder; being
    // in the same entry, it gives no finding.
    Write("src/content/loader.cpp", "#include \"content/loader.h\"\n#include \"content/generated.h\"\n");
    Write("src/gateway/hosts.h", "#include <vector>\n#include \"boot/base/config.h\"\n");
    Write("src/storage/db.h", "#include \"platform/files.h\"\n");
    Write("src/storage/storage_lua.cpp", "#include \"storage/storage_lua.h\"\n#include \"boot/start.h\"\n");
    Write("src/storage/storage_lua.h", "#include \"storage/db.h\"\n");
    Write("src/platform/files.h", "#pragma once\n");
  }
  ~Tree() { fs::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before Check
    // reads it.
    std::ofstream(root_ / path) << text;
  }
  void Append(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::app) << text;
  }

  std::vector<std::string> Check(const std::string& document = kOrder) const {
    std::string error;
    const std::vector<Layer> order = ReadOrder(document, error);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(error, "");
    return CheckTree(root_, order);
  }

 private:
  static inline std::atomic<int> next_{0};
  fs::path root_;
};

TEST(LayerOrder, ReadsEachLinesEntriesBeforeItsDescription) {
  std::string error;
  const std::vector<Layer> order = ReadOrder(kOrder, error);
  ASSERT_EQ(error, "");
  // Seven lines stand between the fences; the text after the block adds no layer.
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[1].entries, (std::vector<std::string>{"src/*/*_lua.cpp", "src/*/*_lua.h"}));
  EXPECT_EQ(order[3].entries, (std::vector<std::string>{"src/content/", "src/gateway/"}));
  EXPECT_EQ(order[6].entries, std::vector<std::string>{"src/platform/"});
}

TEST(LayerOrder, ADocumentWithoutAUsableOrderIsRefused) {
  const struct {
    const char* name;
    std::string document;
    const char* error;
  } cases[] = {
      {"no heading", "```\nsrc/a/\n```\n", "no fenced block"},
      {"heading without a block", "## The order of the layers\nsrc/a/\n", "no fenced block"},
      {"empty block", "## The order of the layers\n```\n\n```\n", "empty"},
      {"an entry that is no folder", "## The order of the layers\n```\nsrc/a/ src/b\n```\n", "\"src/b\" is neither"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Each refusal must give both an empty order and a message containing the case's fragment.
    EXPECT_TRUE(ReadOrder(c.document, error).empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(LayerOrder, ATreeThatKeepsTheOrderHasNoFindings) {
  Tree tree;
  EXPECT_EQ(Joined(tree.Check()), "");
}

TEST(LayerOrder, EachFaultIsNamedWithTheIncludeThatMakesIt) {
  const struct {
    const char* name;
    const char* file;
    const char* text;
    std::vector<std::string> expected;  // the findings' texts, in any order
  } cases[] = {
      {"an include running up", "src/storage/db.h", "#include \"content/loader.h\"\n",
       {"src/storage/db.h includes \"content/loader.h\": src/content/ sits above src/storage/"}},
      {"the deepest folder decides", "src/boot/base/config.cpp", "#include \"boot/start.h\"\n",
       {"src/boot/base/config.cpp includes \"boot/start.h\": src/boot/ sits above src/boot/base/"}},
      {"a pattern stays within one folder", "src/boot/base/base_lua.cpp", "#include \"boot/start.h\"\n",
       {"src/boot/base/base_lua.cpp includes \"boot/start.h\": src/boot/ sits above src/boot/base/"}},
      {"a binding header used from below", "src/storage/db.cpp", "#include \"storage/storage_lua.h\"\n",
       {"src/storage/db.cpp includes \"storage/storage_lua.h\": src/*/*_lua.h sits above src/storage/"}},
      {"a file of a folder the order does not name", "src/tools/x.cpp", "#include \"platform/files.h\"\n",
       {"src/tools/x.cpp is on no line of the order"}},
      {"two entries of one line including each other", "src/gateway/hosts.cpp", "#include \"content/loader.h\"\n",
       {"a loop between entries of one line: src/content/loader.h includes \"gateway/hosts.h\"; "
        "src/gateway/hosts.cpp includes \"content/loader.h\";"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    // Appending keeps the includes that src/storage/db.h already has; the other cases create a new
    // file.
    tree.Append(c.file, c.text);
    std::vector<std::string> findings = tree.Check();
    // Comparing the whole text makes an unexpected extra finding fail the case too.
    EXPECT_EQ(Joined(findings), Joined(c.expected));
  }
}

TEST(LayerOrder, AnEntryThatMatchesNothingIsAFinding) {
  Tree tree;
  std::string document = kOrder;
  // 13 is the length of "src/storage/" plus its newline. The real entry stays on the line, so the
  // storage files keep their place and the two added names are the sole findings.
  document.replace(document.find("src/storage/\n"), 13, "src/storage/ src/gone/ src/*/*_gone.cpp\n");
  EXPECT_EQ(Joined(tree.Check(document)),
            "the order names src/gone/, which matches nothing in the tree\n"
            "the order names src/*/*_gone.cpp, which matches nothing in the tree\n");
}

// The project's own tree against the order written in docs/architecture.md.
TEST(LayerOrder, TheSourceTreeKeepsTheOrderOfDocsArchitecture) {
  std::ifstream in(fs::path(TEMBRA_SOURCE_DIR) / "docs" / "architecture.md");
  // Stops here, since an unreadable file would otherwise show up as a missing fenced block.
  ASSERT_TRUE(in) << "docs/architecture.md is missing";
  std::stringstream document;
  document << in.rdbuf();
  std::string error;
  const std::vector<Layer> order = ReadOrder(document.str(), error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(Joined(CheckTree(TEMBRA_SOURCE_DIR, order)), "");
}

}  // namespace
