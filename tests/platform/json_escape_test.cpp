#include "platform/json_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Texts are scanned eight bytes at a time: escapes at every place of a word,
// at its edges, and bytes that must pass as they are (UTF-8, DEL, 0x20).
TEST(JsonEscape, EscapesAreFoundAtEveryPlaceOfALongText) {
  const std::string run = "0123456789abcdef";
  for (size_t at = 0; at <= run.size(); ++at) {
    for (const auto& [special, escaped] : std::vector<std::pair<std::string, std::string>>{
             {"\n", "\\n"}, {"\"", "\\\""}, {"\\", "\\\\"}, {std::string(1, '\x1f'), "\\u001f"}}) {
      std::string out;
      platform::AppendJsonEscaped(out, run.substr(0, at) + special + run.substr(at));
      EXPECT_EQ(out, run.substr(0, at) + escaped + run.substr(at)) << "at " << at;
    }
  }
  std::string out;
  platform::AppendJsonEscaped(out, "caf\xc3\xa9 \x7f\xff\x80 plain text longer than a word \x20!");
  EXPECT_EQ(out, "caf\xc3\xa9 \x7f\xff\x80 plain text longer than a word \x20!");
  out.clear();
  platform::AppendJsonEscaped(out, "\n\n\n\n\n\n\n\n\n");
  EXPECT_EQ(out, "\\n\\n\\n\\n\\n\\n\\n\\n\\n");
}

}  // namespace
