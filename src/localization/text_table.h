// Text table files: one JSON object in UTF-8 whose members map a text key to
// its text. Thread: any; pure functions.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TextTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table's members in file order, keys case folded (engine::FoldCase), so
// keys that differ only in case are one key. The whole text is read
// before anything is returned; throws TextTableError for a text that is not
// a JSON object of strings in valid UTF-8.
std::vector<std::pair<std::string, std::string>> ParseTextTable(const std::string& text);
