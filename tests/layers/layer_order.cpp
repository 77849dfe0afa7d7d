/*
 * Reads a layer order out of a Markdown document and reports where a source tree's quoted includes
 * break it. ReadOrder turns the fenced block into layers whose index is their height, 0 being the
 * highest. CheckTree flattens these into an Order, places each source file and each resolved
 * target on a line, and compares the two line numbers. A target on a smaller line is a finding at
 * once, while arrows between entries of one line gather in a LoopFinder, which reports after all
 * files are read. Sorted files and ordered maps keep the findings in a repeatable order.
 */
#include "layers/layer_order.h"

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace layers_test {
namespace {

const char kHeading[] = "## The order of the layers";

bool IsPattern(const std::string& entry) { return entry.find('*') != std::string::npos; }

// Without two spaces in a row, find gives npos and the whole line counts as entries. Commas become
// blanks, so "src/content/, src/gateway/     two" yields two entries. A line that starts with two
// spaces yields none, and ReadOrder skips it like a blank one.
std::vector<std::string> EntriesOf(const std::string& line) {
  std::string names = line.substr(0, line.find("  "));
  std::replace(names.begin(), names.end(), ',', ' ');
  std::istringstream words(names);
  std::vector<std::string> entries;
  for (std::string word; words >> word;) entries.push_back(word);
  return entries;
}

// One entry with the index of its layer; a smaller index is a higher layer.
struct Place {
  size_t line = 0;
  std::string entry;
};

class Order {
 public:
  explicit Order(const std::vector<Layer>& layers) {
    for (size_t i = 0; i < layers.size(); ++i)
      for (const std::string& entry : layers[i].entries) places_.push_back({i, entry});
  }

  // A pattern first (it names files wherever they sit), then the deepest folder.
  std::optional<Place> Of(const std::string& path) const {
    // The slash ReadOrder demands at the end of a folder keeps "src/boot/" from claiming
    // "src/bootstrap/x.h".
    const Place* folder = nullptr;
    for (const Place& p : places_) {
      if (IsPattern(p.entry)) {
        if (fnmatch(p.entry.c_str(), path.c_str(), FNM_PATHNAME) == 0) return p;
      } else if (path.starts_with(p.entry) && (!folder || p.entry.size() > folder->entry.size())) {
        folder = &p;
      }
    }
    if (!folder) return std::nullopt;
    return *folder;
  }

  const std::vector<Place>& places() const { return places_; }

 private:
  std::vector<Place> places_;
};

struct Include {
  std::string file;    // "src/storage/a.cpp"
  std::string text;    // as written: "content/b.h"
  std::string target;  // "src/content/b.h"
};

// Includes are written from src/ ("engine/log.h") or from the including
// file's folder ("host_options.h"); others (system, generated elsewhere) are
// not the tree's.
std::optional<std::string> Resolve(const fs::path& root, const std::string& file, const std::string& text) {
  const std::string first = text.substr(0, text.find('/'));
  // The first folder alone decides here: "content/b.h" becomes src/content/b.h when src/content is
  // a directory, whether or not the file exists.
  if (text.find('/') != std::string::npos && fs::is_directory(root / "src" / first)) return "src/" + text;
  const fs::path beside = fs::path(file).parent_path() / text;
  // Beside the including file the target must exist. Normalizing folds "src/a/../b/x.h" into
  // "src/b/x.h"; with the dots left in, the path would be placed under src/a/.
  if (fs::exists(root / beside)) return beside.lexically_normal().generic_string();
  return std::nullopt;
}

std::vector<std::string> SourceFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const char* top : {"src", "apps"}) {
    // The recursive iterator throws on a missing folder, so a tree without src or apps is skipped
    // here instead.
    if (!fs::is_directory(root / top)) continue;
    for (const auto& item : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = item.path().extension().string();
      if (item.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".inc"))
        files.push_back(fs::relative(item.path(), root).generic_string());
    }
  }
  // Directory iteration has no defined order; sorting makes the findings, and the example kept for
  // each arrow, repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Include> IncludesOf(const fs::path& root, const std::string& file) {
  // Lines are matched without preprocessing, so an include inside an inactive #if counts too.
  // Angle-bracket includes do not match.
  static const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::ifstream in(root / file);
  std::vector<Include> out;
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_search(line, match, quoted)) continue;
    if (auto target = Resolve(root, file, match[1].str())) out.push_back({file, match[1].str(), *target});
  }
  return out;
}

std::string Describe(const Include& inc) { return inc.file + " includes \"" + inc.text + "\""; }

// Entries of one line that include each other, each loop once (Tarjan's
// components over the entries, with one include shown per arrow).
class LoopFinder {
 public:
  void Add(const std::string& from, const std::string& to, const Include& example) {
    // emplace keeps the include already stored, so the first one met stands for all later ones
    // between the same two entries.
    edges_[from].emplace(to, example);
    // Makes the target a node even when it includes nothing, so Visit finds an edge list for it.
    edges_[to];
  }

  void Report(std::vector<std::string>& findings) {
    for (const auto& [entry, _] : edges_)
      if (!index_.contains(entry)) Visit(entry, findings);
  }

 private:
  void Visit(const std::string& v, std::vector<std::string>& findings) {
    // index_ is the order of the visit, low_ the smallest index found to be reachable within the
    // open component. With A (0) and B (1) including each other, B sees A on the stack and gets
    // low 0. B then returns without popping, and A, whose low equals its index, pops both as one
    // loop.
    index_[v] = low_[v] = next_++;
    stack_.push_back(v);
    for (const auto& [w, _] : edges_[v]) {
      if (!index_.contains(w)) {
        Visit(w, findings);
        low_[v] = std::min(low_[v], low_[w]);
      } else if (std::find(stack_.begin(), stack_.end(), w) != stack_.end()) {
        // An indexed entry that is off the stack belongs to a finished component; taking its index
        // would join two components that form no loop.
        low_[v] = std::min(low_[v], index_[w]);
      }
    }
    if (low_[v] != index_[v]) return;
    std::set<std::string> loop;
    std::string w;
    do {
      w = stack_.back();
      stack_.pop_back();
      loop.insert(w);
    } while (w != v);
    // A component of one entry is no loop.
    if (loop.size() > 1) findings.push_back(Describe(loop));
  }

  std::string Describe(const std::set<std::string>& loop) {
    std::string text = "a loop between entries of one line:";
    for (const std::string& from : loop)
      for (const auto& [to, example] : edges_[from])
        if (loop.contains(to)) text += " " + layers_test::Describe(example) + ";";
    return text;
  }

  std::map<std::string, std::map<std::string, Include>> edges_;
  std::map<std::string, int> index_, low_;
  std::vector<std::string> stack_;
  int next_ = 0;
};

void CheckEntriesExist(const fs::path& root, const Order& order, const std::vector<std::string>& files,
                       std::vector<std::string>& findings) {
  // A pattern must match at least one source file, while a folder only has to exist, even if
  // empty.
  for (const Place& p : order.places()) {
    const bool found = IsPattern(p.entry) ? std::any_of(files.begin(), files.end(),
                                                         [&](const std::string& f) {
                                                           return fnmatch(p.entry.c_str(), f.c_str(), FNM_PATHNAME) == 0;
                                                         })
                                          : fs::is_directory(root / p.entry);
    if (!found) findings.push_back("the order names " + p.entry + ", which matches nothing in the tree");
  }
}

}  // namespace

// `error` is written on failure and not cleared on success, so callers pass it in empty.
std::vector<Layer> ReadOrder(const std::string& document, std::string& error) {
  std::istringstream in(document);
  std::string line;
  // The heading must be the whole line, with no trailing space. If it is missing, the stream has
  // failed, the next loop does not run, and one message covers both cases.
  while (std::getline(in, line) && line != kHeading) {}
  while (in && std::getline(in, line) && !line.starts_with("```")) {}
  if (!in) {
    error = std::string("no fenced block under \"") + kHeading + "\"";
    return {};
  }
  std::vector<Layer> layers;
  // The end of the document closes the block as well as a fence does.
  while (std::getline(in, line) && !line.starts_with("```")) {
    Layer layer{EntriesOf(line)};
    if (layer.entries.empty()) continue;
    for (const std::string& entry : layer.entries) {
      if (!entry.ends_with('/') && !IsPattern(entry)) {
        error = "\"" + entry + "\" is neither a folder (ending in /) nor a file pattern";
        return {};
      }
    }
    layers.push_back(std::move(layer));
  }
  if (layers.empty()) error = "the order of the layers is empty";
  return layers;
}

std::vector<std::string> CheckTree(const fs::path& root, const std::vector<Layer>& layers) {
  const Order order(layers);
  const std::vector<std::string> files = SourceFiles(root);
  std::vector<std::string> findings;
  CheckEntriesExist(root, order, files, findings);
  // One finder for each line of the order, made when its first arrow is added.
  std::map<size_t, LoopFinder> loops;
  for (const std::string& file : files) {
    const std::optional<Place> from = order.Of(file);
    if (!from) {
      findings.push_back(file + " is on no line of the order");
      continue;
    }
    for (const Include& inc : IncludesOf(root, file)) {
      const std::optional<Place> to = order.Of(inc.target);
      if (!to) continue;  // reported as a file of its own when it is in the tree
      if (to->line < from->line) {
        findings.push_back(Describe(inc) + ": " + to->entry + " sits above " + from->entry);
      } else if (to->line == from->line && to->entry != from->entry) {
        loops[from->line].Add(from->entry, to->entry, inc);
      }
    }
  }
  for (auto& [_, finder] : loops) finder.Report(findings);
  return findings;
}

}  // namespace layers_test
