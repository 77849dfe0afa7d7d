// The include order of the source tree, read from docs/architecture.md, and
// a check of every include in src/ and apps/ against it.
//
// The order is the fenced block under "## The order of the layers": one layer
// a line, the highest first. A line names its entries before the first run of
// two spaces (the rest describes it): folders ending in "/" and file patterns
// such as "src/*/*_lua.cpp", where "*" stays within one folder. A file belongs
// to the pattern it matches, else to the deepest folder that holds it. An
// include may point to its own line or any line below; entries of one line
// may include each other as long as no two of them do so in a loop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace layers_test {

struct Layer {
  std::vector<std::string> entries;  // "src/content/", "src/*/*_lua.cpp"
};

// The order written in `document`; `error` says why there is none.
std::vector<Layer> ReadOrder(const std::string& document, std::string& error);

// One finding per fault: a file on no line, an include running up the order,
// a loop between entries of one line. Empty when the tree keeps the order.
std::vector<std::string> CheckTree(const std::filesystem::path& root, const std::vector<Layer>& order);

}  // namespace layers_test
