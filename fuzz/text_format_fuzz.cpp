// Fuzzes the composite formatter and the Unicode key helpers with patterns and
// keys from text tables and scripts: any bytes must format, fold and trim
// without reading out of bounds or running away, and the results must keep
// the promises the headers make.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/format.h"
#include "engine/unicode_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Every kind of argument, so each format string meets integers, reals, texts and booleans.
const engine::FormatArg kArguments[] = {
    engine::FormatArg(int64_t{-9223372036854775807 - 1}), engine::FormatArg(1234.5678), engine::FormatArg(-0.5f),
    engine::FormatArg("日本\xFF"), engine::FormatArg(true), engine::FormatArg(1e300), engine::FormatArg(0),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string problem;
  const std::string filled = engine::FormatArgs(input, kArguments, &problem);
  // Output is bounded by the pattern: fields of at most 1,000 characters, numbers of a few hundred digits.
  Require(filled.size() <= size * 1400 + 16);
  const std::string noArguments = engine::FormatArgs(input, {}, &problem);
  // With nothing to fill, only doubled braces change.
  Require(noArguments.size() <= size);

  const std::string folded = engine::FoldCase(input);
  Require(engine::FoldCase(folded) == folded);
  const std::string_view trimmed = engine::TrimWhiteSpace(input);
  Require(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size());
  Require(engine::TrimWhiteSpace(trimmed) == trimmed);
  Require(engine::CountCharacters(input) <= size);
  return 0;
}
