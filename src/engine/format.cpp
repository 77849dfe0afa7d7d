/*
 * Fills the numbered placeholders of a pattern with the text of the arguments. Both public
 * functions run the same Compose, which scans the pattern from left to right and asks each
 * argument's ToText for its text in the given style. The strict flag alone decides whether a bad
 * placeholder throws or is copied as written. Nothing is kept between calls.
 */
#include "engine/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace engine {
namespace {

// Writes the fewest digits that read back as the same value. A float must be narrowed again first:
// 0.1f would otherwise print as 0.10000000149011612.
std::string Shortest(double v, bool asFloat) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = asFloat ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                   : std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string Fixed(double v, int decimals) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "0.0" / "0.00" / "#.##": as many decimals as the pattern has after its point.
bool CustomDecimals(std::string_view style, int& decimals) {
  if (style.empty() || (style[0] != '0' && style[0] != '#')) return false;
  size_t dot = style.find('.');
  // Counts the characters after the point: "0.00" gives 4 - 1 - 1 = 2, and "0" gives none.
  decimals = dot == std::string_view::npos ? 0 : static_cast<int>(style.size() - dot - 1);
  return true;
}

// Reads the number after the style's letter: "F3" gives 3, a bare "F" gives the fallback, and a
// letter followed by no digits gives 0.
int StylePrecision(std::string_view style, int fallback) {
  if (style.size() < 2) return fallback;
  int n = 0;
  std::from_chars(style.data() + 1, style.data() + style.size(), n);
  return n;
}

}  // namespace

std::string FormatArg::ToText(std::string_view style) const {
  switch (kind_) {
    case Kind::Text: return text_;
    case Kind::Bool: return integer_ ? "True" : "False";
    case Kind::Integer: {
      // Pads with leading zeros to the given width: 7 with "D3" becomes "007".
      if (!style.empty() && (style[0] == 'D' || style[0] == 'd')) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%0*lld", StylePrecision(style, 0), static_cast<long long>(integer_));
        return buf;
      }
      int decimals;
      // CustomDecimals leaves decimals unset when it returns false, so an F style must take its
      // precision from StylePrecision: 5 with "F" gives "5.00".
      if (CustomDecimals(style, decimals) || (!style.empty() && (style[0] == 'F' || style[0] == 'f')))
        return Fixed(static_cast<double>(integer_), style[0] == 'F' || style[0] == 'f' ? StylePrecision(style, 2) : decimals);
      return std::to_string(integer_);
    }
    case Kind::Float:
    case Kind::Double: {
      int decimals;
      if (CustomDecimals(style, decimals)) return Fixed(real_, decimals);
      if (!style.empty() && (style[0] == 'F' || style[0] == 'f' || style[0] == 'N' || style[0] == 'n'))
        return Fixed(real_, StylePrecision(style, 2));
      return Shortest(real_, kind_ == Kind::Float);
    }
  }
  return {};
}

namespace {

std::string Compose(std::string_view pattern, std::span<const FormatArg> args, bool strict) {
  // Throws in strict mode. Otherwise it returns, and the code after each call copies the offending
  // text to the output.
  auto refuse = [&](std::string_view why) {
    if (strict) throw FormatError("format \"" + std::string(pattern) + "\": " + std::string(why));
  };
  std::string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Doubled braces are tested before placeholders, so "{{0}}" comes out as "{0}" and no argument
    // is used.
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out.push_back('}');
      ++i;
      continue;
    }
    if (c != '{') {
      if (c == '}') refuse("a closing brace without its placeholder");
      out.push_back(c);
      continue;
    }
    // The first closing brace ends the placeholder, so a style cannot contain one.
    size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) {
      refuse("an opening brace without its placeholder");
      out.append(pattern.substr(i));
      break;
    }
    // For "{1:0.0}" this is "1:0.0", split into index "1" and style "0.0". Without a colon the
    // whole of it is the index.
    std::string_view inside = pattern.substr(i + 1, close - i - 1);
    size_t colon = inside.find(':');
    std::string_view indexText = inside.substr(0, colon);
    std::string_view style = colon == std::string_view::npos ? std::string_view{} : inside.substr(colon + 1);
    size_t index = 0;
    auto parsed = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
    // The number must fill the whole index text, so "1x", "-1" and an empty index are all invalid.
    bool valid = !indexText.empty() && parsed.ec == std::errc{} && parsed.ptr == indexText.data() + indexText.size();
    if (valid && index < args.size()) {
      out.append(args[index].ToText(style));
    } else {
      refuse(valid ? "placeholder {" + std::to_string(index) + "} with " + std::to_string(args.size()) + " arguments"
                   : "a placeholder that is not an argument number");
      out.append(pattern.substr(i, close - i + 1));
    }
    // Resumes at the closing brace, which the loop's increment then steps over.
    i = close;
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view pattern, std::span<const FormatArg> args) { return Compose(pattern, args, false); }

std::string FormatArgsStrict(std::string_view pattern, std::span<const FormatArg> args) {
  return Compose(pattern, args, true);
}

}  // namespace engine
