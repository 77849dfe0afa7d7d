// The composite formatter used by every log line and text lookup.
// A placeholder is {index[,alignment][:formatString]}: the argument at
// `index`, padded with spaces to `alignment` characters (right-aligned, or
// left-aligned when negative), in the form `formatString` names; "{{" and
// "}}" stand for single braces. Numbers format as in the invariant culture:
// standard forms C, D, E, F, G, N, P, R and X with an optional precision of
// up to two digits ("F2", "D3", "X8"), and custom patterns of '0', '#', '.',
// ',', '%', '‰', an exponent ("E+00", "e0"), quoted or escaped literals and
// ';'-separated sections ("0.0", "#,##0.##", "00", "0.00E+00", "0.0;(0.0);zero"). Rounding is half away from
// zero on the number's shortest decimal form, so 2.5 gives "3" and 1.005
// gives "1.01". Texts and booleans ignore the format string.
// A placeholder that cannot be filled (an index past the arguments, anything
// between braces that is not of that form, a lone brace) is kept as written.
// Thread: any.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine {

class FormatArg {
 public:
  enum class Kind { Integer, Float, Double, Text, Bool };

  template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
  FormatArg(T v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
  FormatArg(bool v) : kind_(Kind::Bool), integer_(v) {}
  FormatArg(float v) : kind_(Kind::Float), real_(v) {}
  FormatArg(double v) : kind_(Kind::Double), real_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}

  // The argument's text form; `style` is what follows the colon in the placeholder.
  std::string ToText(std::string_view style = {}) const;

 private:
  Kind kind_;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
};

// `pattern` with its placeholders filled. When `problem` is given it receives
// what was wrong with the first placeholder kept as written (empty when none).
std::string FormatArgs(std::string_view pattern, std::span<const FormatArg> args, std::string* problem = nullptr);

template <class... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(pattern, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(pattern, list);
  }
}

}  // namespace engine
