#include <gtest/gtest.h>

#include <string>

#include "engine/unicode_text.h"

namespace engine {
namespace {

struct TextCase {
  std::string in;
  std::string want;
};

TEST(UnicodeText, FoldsCaseAcrossScripts) {
  const TextCase cases[] = {
      {"ÜBER_KEY", "über_key"},
      {"ÀÉÎÕÝÞ", "àéîõýþ"},
      {"ß", "ß"},
      {"\u1E9E", "ß"},              // capital sharp s
      {"ĀĞŁŒŽ", "āğłœž"},           // Latin Extended-A, alternating pairs
      {"İ", "İ"},                   // only a full folding exists: left alone
      {"\u017F", "s"},              // long s
      {"\u01C4\u01C5\u01F1", "\u01C6\u01C6\u01F3"},  // title-case digraphs
      {"\u0243", "\u0180"},         // Latin Extended-B
      {"\u023A", "\u2C65"},         // folds to a longer sequence
      {"\u212A\u212B", "kå"},       // Kelvin and Ångström signs fold to shorter ones
      {"ΣΟΦΟΣ", "σοφοσ"},
      {"ς\u0386\u00B5\u03D0", "σ\u03AC\u03BC\u03B2"},  // final sigma, tonos, micro, curled beta
      {"ПРИВЕТ Ё", "привет ё"},
      {"\u0460\u04C1\u04C0", "\u0461\u04C2\u04CF"},
      {"\u0531\u0556", "\u0561\u0586"},  // Armenian
      {"\u10A0\u1C90", "\u2D00\u10D0"},  // Georgian Asomtavruli and Mtavruli
      {"ＡＢＣ", "ａｂｃ"},                 // fullwidth Latin
      {"\uAB70", "\u13A0"},                // Cherokee folds to its capitals
      {"\U00010400", "\U00010428"},        // Deseret, four bytes
      {"日本語 abc 1_2-3", "日本語 abc 1_2-3"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(FoldCase(c.in), c.want) << c.in;
}

TEST(UnicodeText, MalformedBytesAreKeptAsTheyAre) {
  const TextCase cases[] = {
      {"A\xFF" "B", "a\xFF" "b"},
      {"\xC3", "\xC3"},                  // truncated
      {"\xC3" "A", "\xC3" "a"},          // lead byte without its continuation
      {"\x80\xC3\x9C", "\x80\xC3\xBC"},  // stray continuation byte, then Ü
      {"\xC1\x81", "\xC1\x81"},          // overlong 'A'
      {"\xE0\x81\x81", "\xE0\x81\x81"},  // overlong 'A' in three bytes
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // past U+10FFFF
  };
  for (const TextCase& c : cases) EXPECT_EQ(FoldCase(c.in), c.want) << c.in;
}

TEST(UnicodeText, FoldingIsStableForEveryCodePoint) {
  // A folded character folds to itself, and nothing outside the letters of
  // cased scripts moves: a run that strays past its letters breaks this.
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t folded = FoldCase(c);
    ASSERT_EQ(FoldCase(folded), folded) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'a', U'z', U'0', U'_', U'ü', U'σ', U'я', U'ա', U'日', U'ａ', U'\u3000'}) EXPECT_EQ(FoldCase(c), c);
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
  const TextCase cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"cjk\u3000", "cjk"},
      {"\u3000cjk", "cjk"},
      {"\u00A0nbsp\u00A0", "nbsp"},
      {"\u2003em\u2029", "em"},
      {"\u0085x\u1680", "x"},
      {"\u202F x \u205F", "x"},
      {"a\u3000b", "a\u3000b"},        // inside: kept
      {"\u200Bzw\u200B", "\u200Bzw\u200B"},  // zero-width space is not white space
      {"\uFEFFbom", "\uFEFFbom"},
      {"\x1C" "fs", "\x1C" "fs"},
      {"\u3000 \t", ""},
      {"", ""},
      {"\xFF ", "\xFF"},
      {" \xE3\x80", "\xE3\x80"},       // truncated U+3000 is no space
      {"\xA0x ", "\xA0x"},             // a lone continuation byte is no space
      {" \xC2", "\xC2"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(std::string(TrimWhiteSpace(c.in)), c.want) << c.in;
}

TEST(UnicodeText, CountsCharacters) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0}, {"abc", 3}, {"日本", 2}, {"\U00010400", 1}, {"a\xFF" "b", 3}, {"\xE3\x80", 2}, {"é\u0301", 2},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(CountCharacters(text), count) << text;
}

}  // namespace
}  // namespace engine
