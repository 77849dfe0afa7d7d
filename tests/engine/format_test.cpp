#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/format.h"

namespace engine {
namespace {

TEST(Format, CompositePlaceholders) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {Format("{0}/{1}", 1, 3), "1/3"},
      {Format("{1} {0}", "a", "b"), "b a"},
      {Format("{0:0.0} {1:0.00} MB", 1.25, 2.0), "1.3 2.00 MB"},  // ties round away from zero
      {Format("{0:F2}", 3.14159), "3.14"},
      {Format("{0:D3}", 7), "007"},
      {Format("{0}", 1.5), "1.5"},
      {Format("{0}", 0.1f), "0.1"},
      {Format("{0}", true), "True"},
      {Format("{{0}} {0}", 5), "{0} 5"},
      {Format("{2} missing", 1), "{2} missing"},
      {Format("{x} {", 1), "{x} {"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}


struct FormatCase {
  std::string got;
  std::string want;
};

void ExpectAll(std::initializer_list<FormatCase> cases) {
  int row = 0;
  for (const FormatCase& c : cases) EXPECT_EQ(c.got, c.want) << "row " << row++;
}

TEST(Format, AlignmentPadsToAWidthInCharacters) {
  ExpectAll({
      {Format("[{0,5}]", "ab"), "[   ab]"},
      {Format("[{0,-5}]", "ab"), "[ab   ]"},
      {Format("[{0,5:F1}]", 2.25), "[  2.3]"},
      {Format("[{0,-6:D3}]", 7), "[007   ]"},
      {Format("[{0 , -4 }]", "x"), "[x   ]"},
      {Format("[{0,3}]", "abcdef"), "[abcdef]"},  // never cut
      {Format("[{0,4}]", "日本"), "[  日本]"},     // characters, not bytes
      {Format("[{0,0}]", "x"), "[x]"},
      {Format("{0,-5}|{1,5}", true, 1.5), "True |  1.5"},
      {Format("{1,3}{0,3}", 1, 22), " 22  1"},
  });
  EXPECT_EQ(Format("{0,1000}", "x").size(), 1000u);
}

TEST(Format, EscapesAndPlaceholdersThatCannotBeFilled) {
  struct Case {
    std::string pattern;
    std::string want;
    std::string problem;  // empty: every placeholder filled
  };
  const FormatArg two[] = {FormatArg("a"), FormatArg("b")};
  const Case cases[] = {
      {"{{0}} {0}", "{0} a", ""},
      {"{{{0}}}", "{a}", ""},
      {"{0}}}", "a}", ""},
      {"", "", ""},
      {"{2} and {1}", "{2} and b", "placeholder {2} with 2 arguments"},
      {"{x} {0}", "{x} a", "\"{x}\" is not a placeholder"},
      {"{ 0}", "{ 0}", "\"{ 0}\" is not a placeholder"},
      {"{-1}", "{-1}", "\"{-1}\" is not a placeholder"},
      {"{0,}", "{0,}", "\"{0,}\" is not a placeholder"},
      {"{0,x}", "{0,x}", "\"{0,x}\" is not a placeholder"},
      {"{0,- 3}", "{0,- 3}", "\"{0,- 3}\" is not a placeholder"},
      {"{0,1001}", "{0,1001}", "\"{0,1001}\" is not a placeholder"},
      {"{0:{1}}", "{0:b}", "\"{0:\" is not a placeholder"},
      {"{ {1}", "{ b", "\"{ \" is not a placeholder"},
      {"{99999999999999999999999}", "{99999999999999999999999}", "\"{99999999999999999999999}\" is not a placeholder"},
      {"{0", "{0", "\"{0\" is not a placeholder"},
      {"{0} {", "a {", "\"{\" is not a placeholder"},
      {"a } {1}", "a } b", "a closing brace without its placeholder"},
  };
  for (const Case& c : cases) {
    std::string problem = "stale";
    EXPECT_EQ(FormatArgs(c.pattern, two, &problem), c.want) << c.pattern;
    EXPECT_EQ(problem, c.problem) << c.pattern;
  }
}

TEST(Format, StandardNumberForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t minimum = std::numeric_limits<int64_t>::min();
  ExpectAll({
      {Format("{0:D3}", -7), "-007"},
      {Format("{0:d5}", 0), "00000"},
      {Format("{0:D}", -12), "-12"},
      {Format("{0:D2}", 1.5), "1.5"},  // not an integer: its usual form
      {Format("{0:X}", 255), "FF"},
      {Format("{0:x4}", 255), "00ff"},
      {Format("{0:X}", -1), "FFFFFFFFFFFFFFFF"},
      {Format("{0:F}", 1.0), "1.00"},
      {Format("{0:F0}", 2.5), "3"},
      {Format("{0:F0}", -2.5), "-3"},
      {Format("{0:F2}", 1.005), "1.01"},
      {Format("{0:F1}", 0.05), "0.1"},
      {Format("{0:F1}", 99.96), "100.0"},
      {Format("{0:F2}", -0.001), "0.00"},
      {Format("{0:F3}", 12), "12.000"},
      {Format("{0:N}", 1234567.891), "1,234,567.89"},
      {Format("{0:N0}", -1234.5), "-1,235"},
      {Format("{0:N1}", 999.95), "1,000.0"},
      {Format("{0:N0}", minimum), "-9,223,372,036,854,775,808"},
      {Format("{0:P}", 0.1234), "12.34 %"},
      {Format("{0:P0}", 1), "100 %"},
      {Format("{0:E}", 1234.5678), "1.234568E+003"},
      {Format("{0:e2}", 0.000123), "1.23e-004"},
      {Format("{0:E0}", 0), "0E+000"},
      {Format("{0:G}", 0.0001), "0.0001"},
      {Format("{0:G}", 0.00001), "1E-05"},
      {Format("{0:G3}", 1234.5), "1.23E+03"},
      {Format("{0:g3}", 12.345), "12.3"},
      {Format("{0:G}", 123456789), "123456789"},
      {Format("{0:C}", 1234.5), "\u00a41,234.50"},
      {Format("{0:R}", 0.1), "0.1"},
      {Format("{0}", 1e15), "1E+15"},
      {Format("{0}", 123456789012345.0), "123456789012345"},
      {Format("{0}", -0.0), "0"},
      {Format("{0}", 0.3f), "0.3"},
      {Format("{0}", minimum), "-9223372036854775808"},
      {Format("{0:F2} {1:N} {2}", nan, inf, -inf), "NaN Infinity -Infinity"},
      {Format("{0:F2}|{1:D3}", "text", true), "text|True"},  // only numbers take a form
      {Format("{0:Z2}", 5), "5"},
  });
}

TEST(Format, CustomNumberPatterns) {
  ExpectAll({
      {Format("{0:#.##}", 1.5), "1.5"},
      {Format("{0:#.##}", 2), "2"},
      {Format("{0:00}", 7), "07"},
      {Format("{0:000.00}", 3.14159), "003.14"},
      {Format("{0:0.0}", 3), "3.0"},
      {Format("{0:#,##0}", 1234567), "1,234,567"},
      {Format("{0:#,##0.00}", -1234.567), "-1,234.57"},
      {Format("{0:0,}", 12345678), "12346"},  // a comma before the point divides by 1000
      {Format("{0:0%}", 0.256), "26%"},
      {Format("{0:0.0\u2030}", 0.0123), "12.3\u2030"},
      {Format("{0:(###) ###-####}", 5551234567), "(555) 123-4567"},
      {Format("{0:0.00;(0.00);zero}", -1.5), "(1.50)"},
      {Format("{0:0.00;(0.00);zero}", 2), "2.00"},
      {Format("{0:0.00;(0.00);zero}", -0.001), "zero"},  // zero once rounded
      {Format("{0:0.0;}", -2), "-2.0"},
      {Format("{0:'#'0}", 5), "#5"},
      {Format("{0:\\#0 'pts'}", 12), "#12 pts"},
      {Format("{0:.00}", 1.5), "1.50"},
      {Format("{0:0.}", 1.5), "2"},
      {Format("{0:00.0}", -0.04), "00.0"},
      {Format("{0:0}", 1e21), "1000000000000000000000"},
      {Format("{0:0.0}", 0.95), "1.0"},
      {Format("{0:0.00E+00}", 1234.5), "1.23E+03"},
      {Format("{0:00.0e0}", 0.0012345), "12.3e-4"},
      {Format("{0:0.0E-0}", 99.96), "1.0E2"},  // rounding carries into a new exponent
      {Format("{0:#.##E+0}", -1234), "-1.23E+3"},
      {Format("{0:0.0E+0}", 0), "0.0E+0"},
      {Format("{0:'E'0}", 5), "E5"},
  });
}

}  // namespace
}  // namespace engine
