// The composite formatter: "{0}", "{1:0.0}", "{2:F2}", "{{" and "}}".
// Used by every log line and text lookup. Thread: any.
// A placeholder whose index has no argument is kept as written.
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

std::string FormatArgs(std::string_view pattern, std::span<const FormatArg> args);

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// As FormatArgs, for texts whose arguments come with them (text tables): a
// placeholder naming an argument that was not passed, a placeholder that is
// not a number, or a lone brace throws FormatError.
std::string FormatArgsStrict(std::string_view pattern, std::span<const FormatArg> args);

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
