#include <gtest/gtest.h>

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
      {Format("{0:0.0} {1:0.00} MB", 1.25, 2.0), "1.2 2.00 MB"},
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

}  // namespace
}  // namespace engine
