// platform::ParseJson (iterative, nesting-limited, every event checked) on a
// text table of 20 000 members against RapidJSON's recursive Document::Parse
// of the same text; and reading 100 000 doubles correctly rounded, as
// json.decode does (the number's text to std::from_chars), against the
// reader's own approximate conversion. Best of several runs, one process.
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "../bench_timing.h"
#include "platform/json.h"

namespace {

constexpr int kRuns = 9;

void Row(const char* name, double ours, const char* baselineName, double baseline, const char* unit) {
  bench_timing::CostRow(40, name, ours, baselineName, baseline, unit);
}

std::string TextTable(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    if (i) text += ",";
    text += "\"Key_" + std::to_string(i) + "\":\"Text number " + std::to_string(i) + " \\u00e9\\u4e2d {0}\"";
  }
  return text + "}";
}

std::string Doubles(int count) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::string text = "[";
  char buffer[32];
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value(random)).ptr);
  }
  return text + "]";
}

struct SumOfNumbers : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SumOfNumbers> {
  double sum = 0;
  bool Double(double d) { return sum += d, true; }
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    double d = 0;
    std::from_chars(s, s + length, d);
    return sum += d, true;
  }
};

template <unsigned Flags>
double ReadNumbers(const std::string& text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  SumOfNumbers handler;
  rapidjson::Reader reader;
  reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, handler);
  return handler.sum;
}

}  // namespace

int main() {
  const std::string table = TextTable(20000);
  size_t sink = 0;
  const double ours = bench_timing::BestSeconds(kRuns, [&] {
    rapidjson::Document doc;
    sink += platform::ParseJson(table, doc, platform::JsonText::ValidUtf8) ? doc.MemberCount() : 0;
  });
  const double recursive = bench_timing::BestSeconds(kRuns, [&] {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(table.data(), table.size());
    sink += doc.HasParseError() ? 0 : doc.MemberCount();
  });
  Row("ParseJson, text table of 20000", ours * 1e3, "Document::Parse, recursive", recursive * 1e3, "ms");

  const std::string numbers = Doubles(100000);
  double total = 0;
  const double exact = bench_timing::BestSeconds(kRuns, [&] { total += ReadNumbers<rapidjson::kParseNumbersAsStringsFlag>(numbers); });
  const double approximate = bench_timing::BestSeconds(kRuns, [&] { total += ReadNumbers<rapidjson::kParseDefaultFlags>(numbers); });
  Row("100000 doubles, correctly rounded", exact * 1e3, "reader's own conversion", approximate * 1e3, "ms");
  if (sink == 0 || total == 0) std::puts("");
  return 0;
}
