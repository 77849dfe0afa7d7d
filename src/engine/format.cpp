/*
 * Fills placeholders in a pattern with argument text, formatting numbers by a standard letter or a
 * custom pattern. FormatArgs copies literal text and, for each placeholder, calls ToText and pads
 * the result. ToText turns a number into a Decimal, which Number sends to a standard form or to
 * Custom. Scaling and rounding work on decimal digits, so no binary error enters there. A custom
 * section is walked twice through WalkCustom: PlanCustom counts its places, Planned fits the
 * number to them, and ApplyCustom writes. Malformed placeholders are copied through and reported,
 * and the work goes on.
 */
#include "engine/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/unicode_text.h"

namespace engine {
namespace {

// ---- Numbers as decimal digits ----

// value = 0.d1d2d3... × 10^point; `digits` has no leading or trailing zeros
// and is empty for zero. 12.75 is {"1275", 2}, 0.05 is {"5", -1}, 1200 is {"12", 4}.
struct Decimal {
  // May stay set when the value is or rounds to zero; Sign leaves the minus out then.
  bool negative = false;
  std::string digits;
  int point = 0;

  bool IsZero() const { return digits.empty(); }
};

// Restores the Decimal invariant after digits change. Each leading zero removed lowers `point` by
// one: {"0050", 4} becomes {"5", 2}, still 50. Trailing zeros go without touching `point`, since
// they add nothing to 0.d1d2d3.
void Normalise(Decimal& d) {
  size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.point = 0;
    return;
  }
  d.digits.erase(0, first);
  d.point -= static_cast<int>(first);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
}

Decimal FromInteger(int64_t v) {
  Decimal d;
  d.negative = v < 0;
  // Negating as unsigned keeps the smallest int64_t correct, whose magnitude does not fit in the
  // signed type.
  const uint64_t magnitude = d.negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  d.digits = std::to_string(magnitude);
  d.point = static_cast<int>(d.digits.size());
  Normalise(d);
  return d;
}

// The shortest digits that read back as the same double (or float).
Decimal FromReal(double v, bool asFloat) {
  char buf[64];
  // Narrowing to float first gives the float's own shortest digits instead of the longer ones of
  // its double value.
  auto r = asFloat ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, r.ptr - buf);
  Decimal d;
  d.negative = text.front() == '-';
  if (d.negative) text.remove_prefix(1);
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits.push_back(c);
  d.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  Normalise(d);
  return d;
}

// Keeps the digits before index `keep` of `digits`, rounding half away from zero.
void RoundAtDigit(Decimal& d, long keep) {
  if (keep >= static_cast<long>(d.digits.size())) return;
  // The cut lies at least one place left of the first digit, so the value is under a tenth of the
  // rounding unit and becomes zero. 0.05 to no decimals has `keep` -1.
  if (keep < 0) {
    d.digits.clear();
    Normalise(d);
    return;
  }
  // `keep` may be 0 here: 0.7 to no decimals looks at the 7, keeps nothing and carries into a new
  // leading 1.
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    long i = keep - 1;
    // The carry runs left through nines. 9.996 kept to three digits turns "999" into "000", then
    // gets a leading 1 and a point moved from 1 to 2, which Normalise trims to {"1", 2}, that is
    // 10.
    for (; i >= 0 && d.digits[i] == '9'; --i) d.digits[i] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    }
  }
  Normalise(d);
}

void RoundToDecimals(Decimal& d, int decimals) {
  // `point` counts the digits before the decimal point, so adding `decimals` gives the index of
  // the first digit to drop: 12.75 to one decimal keeps 2 + 1 = 3 digits and becomes 12.8.
  if (!d.IsZero()) RoundAtDigit(d, static_cast<long>(d.point) + decimals);
}

void Scale(Decimal& d, int powerOfTen) {
  if (!d.IsZero()) d.point += powerOfTen;
}

std::string IntegerDigits(const Decimal& d) {
  // Values below 1 give an empty string, not "0"; callers decide whether a zero is shown.
  if (d.point <= 0) return {};
  std::string out = d.digits.substr(0, d.point);
  // Puts back the zeros that Normalise stripped: {"12", 4} becomes "1200".
  out.resize(d.point, '0');
  return out;
}

std::string FractionDigits(const Decimal& d, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Negative positions are the zeros between the decimal point and the first digit: 0.05 is
    // {"5", -1}, so two places read positions -1 and 0 and give "05".
    const long at = static_cast<long>(d.point) + i;
    out.push_back(at >= 0 && at < static_cast<long>(d.digits.size()) ? d.digits[at] : '0');
  }
  return out;
}

std::string Grouped(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to come are a multiple of three: "1234567" has six
    // left after the 1, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string Sign(const Decimal& d) { return d.negative && !d.IsZero() ? "-" : ""; }

std::string ExponentText(int exponent, char letter, size_t minDigits, bool plusSign) {
  std::string digits = std::to_string(std::abs(exponent));
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  return std::string(1, letter) + (exponent < 0 ? "-" : plusSign ? "+" : "") + digits;
}

// ---- Standard forms ----

std::string Fixed(Decimal d, int decimals, bool grouped) {
  // Rounding precedes Sign, so -0.001 with two decimals prints "0.00" without a minus.
  RoundToDecimals(d, decimals);
  std::string whole = IntegerDigits(d);
  if (whole.empty()) whole = "0";
  std::string out = Sign(d) + (grouped ? Grouped(whole) : whole);
  if (decimals > 0) out += "." + FractionDigits(d, decimals);
  return out;
}

std::string Exponential(Decimal d, int decimals, bool upper) {
  // One digit stands before the point, hence the extra one kept: 12345 with two decimals keeps
  // "123" and prints 1.23E+004.
  RoundAtDigit(d, decimals + 1);
  const int exponent = d.IsZero() ? 0 : d.point - 1;
  std::string mantissa = d.IsZero() ? "0" : d.digits.substr(0, 1);
  if (decimals > 0) {
    std::string rest = d.digits.size() > 1 ? d.digits.substr(1) : "";
    rest.resize(decimals, '0');
    mantissa += "." + rest;
  }
  return Sign(d) + mantissa + ExponentText(exponent, upper ? 'E' : 'e', 3, true);
}

// `significant` 0: the digits as they are. Scientific when the exponent
// reaches `significant` (or `shortestLimit` without one) or is below -4.
std::string General(Decimal d, int significant, int shortestLimit, bool upper) {
  // Rounds before the exponent is taken, because a carry can raise it: 999.9 to three digits
  // becomes 1000, whose exponent 3 reaches the limit, so the result is 1E+03.
  if (significant > 0) RoundAtDigit(d, significant);
  if (d.IsZero()) return "0";
  const int exponent = d.point - 1;
  const int limit = significant > 0 ? significant : shortestLimit;
  if (exponent >= limit || exponent < -4) {
    std::string mantissa = d.digits.substr(0, 1);
    if (d.digits.size() > 1) mantissa += "." + d.digits.substr(1);
    return Sign(d) + mantissa + ExponentText(exponent, upper ? 'E' : 'e', 2, true);
  }
  std::string whole = IntegerDigits(d);
  // Digits beyond the point decide the decimals, so no padding zeros appear: 0.0001 is {"1", -3}
  // and needs 1 + 3 = 4 places.
  const int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.point);
  return Sign(d) + (whole.empty() ? "0" : whole) + (decimals > 0 ? "." + FractionDigits(d, decimals) : "");
}

std::string Hexadecimal(int64_t v, int width, bool upper) {
  char buf[32];
  // The unsigned cast writes negatives in two's complement over all 64 bits, so -1 has sixteen f
  // digits.
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v), 16);
  std::string out(buf, r.ptr);
  if (upper)
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (out.size() < static_cast<size_t>(width)) out.insert(0, width - out.size(), '0');
  return out;
}

// `width` counts digits without the sign: -42 at width 5 is "-00042".
std::string Padded(const Decimal& d, int width) {
  std::string whole = IntegerDigits(d);
  if (whole.size() < static_cast<size_t>(width)) whole.insert(0, width - whole.size(), '0');
  return Sign(d) + (whole.empty() ? "0" : whole);
}

// "F2" and the like: a letter and at most two digits of precision (-1: none).
struct StandardStyle {
  char letter;
  int precision;
};

std::optional<StandardStyle> ReadStandard(std::string_view style) {
  // Anything that does not fit this shape is left to Custom. "E0" does fit and is the standard
  // exponential form with no decimals, not a custom exponent.
  if (style.empty() || style.size() > 3 || !std::isalpha(static_cast<unsigned char>(style[0]))) return std::nullopt;
  int precision = -1;
  if (style.size() > 1) {
    auto r = std::from_chars(style.data() + 1, style.data() + style.size(), precision);
    // The whole rest must be digits. The sign check matters because from_chars accepts a minus for
    // an int; with it, "E-0" goes on as a custom pattern.
    if (r.ec != std::errc{} || r.ptr != style.data() + style.size() || style[1] == '-' || style[1] == '+') return std::nullopt;
  }
  return StandardStyle{style[0], precision};
}

// ---- Custom patterns ----

// One section of a custom pattern, read once for its counts.
struct CustomPlan {
  int integerPlaces = 0;    // '0' and '#' before the point
  int integerMinimum = 0;   // places from the first '0' before the point up to the point
  int fractionMinimum = 0;  // up to the last '0' after the point
  int fractionMaximum = 0;  // every '0' and '#' after the point
  bool grouped = false;     // a ',' between two integer places
  int powerOfTen = 0;       // '%' +2, '‰' +3, each ',' just before the point -3
  int exponentDigits = 0;   // "E+00": scientific, with at least this many exponent digits
  bool exponentPlus = false;  // "E+0" signs positive exponents too; "E0" and "E-0" only negative ones
};

// A number laid out for a plan: scaled, rounded and, with an exponent, its
// integer part given as many digits as the pattern has integer places.
struct PlannedNumber {
  Decimal d;
  int exponent = 0;
};

constexpr std::string_view kPerMille = "\xE2\x80\xB0";

// The length of an exponent ("E0", "e+00", "E-000") at section[at], or 0.
size_t ExponentLength(std::string_view section, size_t at) {
  if (section[at] != 'E' && section[at] != 'e') return 0;
  size_t end = at + 1;
  if (end < section.size() && (section[end] == '+' || section[end] == '-')) ++end;
  const size_t zeros = end;
  while (end < section.size() && section[end] == '0') ++end;
  // Without a zero after it, the letter is plain text: "E+00" has length 4, while "E+" yields 0.
  return end > zeros ? end - at : 0;
}

// Calls `literal(text)` for each literal piece and `symbol(c, text)` for each
// pattern character ('0', '#', '.', ',', '%', 'm' for per mille, 'E' for an exponent).
template <class Literal, class Symbol>
void WalkCustom(std::string_view section, Literal literal, Symbol symbol) {
  for (size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (const size_t exponent = ExponentLength(section, i)) {
      symbol('E', section.substr(i, exponent));
      // One less than the length, because the loop adds the last step.
      i += exponent - 1;
    } else if (c == '\\' && i + 1 < section.size()) {
      literal(section.substr(++i, 1));
    } else if (c == '\'' || c == '"') {
      size_t close = section.find(c, i + 1);
      // An unclosed quote takes the rest of the section as literal text.
      if (close == std::string_view::npos) close = section.size();
      literal(section.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '0' || c == '#' || c == '.' || c == ',' || c == '%') {
      symbol(c, section.substr(i, 1));
    } else if (section.substr(i, kPerMille.size()) == kPerMille) {
      symbol('m', kPerMille);
      i += kPerMille.size() - 1;
    } else {
      literal(section.substr(i, 1));
    }
  }
}

// Gathers the counts in one pass. "#,##0.00" has four integer places with its first '0' at index
// 3, so the integer minimum is 4 - 3 = 1; both fraction counts are 2 and the comma turns grouping
// on.
CustomPlan PlanCustom(std::string_view section) {
  CustomPlan plan;
  bool afterPoint = false;
  // The meaning of a comma depends on what follows, so commas wait here: another integer place
  // makes them grouping, the point or the end of the section makes them scaling.
  int pendingCommas = 0, firstZero = -1;
  WalkCustom(section, [](std::string_view) {}, [&](char c, std::string_view text) {
    if (c == 'E') {
      if (plan.exponentDigits > 0) return;  // the first exponent counts
      plan.exponentPlus = text[1] == '+';
      // Counts from the first zero to the end of the symbol: "E+00" gives 4 - 2 = 2.
      plan.exponentDigits = static_cast<int>(text.size() - text.find('0'));
    } else if (c == '0' || c == '#') {
      if (afterPoint) {
        ++plan.fractionMaximum;
        // The minimum jumps to the current place, so a '#' before a later '0' is required too:
        // "0.#0" shows at least two decimals.
        if (c == '0') plan.fractionMinimum = plan.fractionMaximum;
        return;
      }
      if (pendingCommas > 0) plan.grouped = true;
      pendingCommas = 0;
      if (c == '0' && firstZero < 0) firstZero = plan.integerPlaces;
      ++plan.integerPlaces;
    } else if (c == ',') {
      if (!afterPoint && plan.integerPlaces > 0) ++pendingCommas;
    } else if (c == '.') {
      if (!afterPoint) plan.powerOfTen -= 3 * pendingCommas;
      pendingCommas = 0;
      afterPoint = true;
    } else {
      plan.powerOfTen += c == '%' ? 2 : 3;
    }
  });
  // Commas that end a section with no point scale as well: "0,," shows millions, with a power of
  // -6.
  if (!afterPoint) plan.powerOfTen -= 3 * pendingCommas;
  plan.integerMinimum = firstZero < 0 ? 0 : plan.integerPlaces - firstZero;
  return plan;
}

PlannedNumber Planned(Decimal d, const CustomPlan& plan) {
  Scale(d, plan.powerOfTen);
  if (plan.exponentDigits == 0) {
    RoundToDecimals(d, plan.fractionMaximum);
    return {d, 0};
  }
  // An exponent pattern without integer places still needs one digit ahead of the point to fix the
  // exponent.
  const int places = std::max(plan.integerPlaces, 1);
  RoundAtDigit(d, places + plan.fractionMaximum);
  if (d.IsZero()) return {d, 0};
  // Taken after rounding, so a carry is counted. 1234.5 with "00.0E+0" keeps three digits, "123",
  // and with two places the exponent is 4 - 2 = 2: 12.3E+2.
  const int exponent = d.point - places;
  d.point = places;
  return {d, exponent};
}

// Digits fill the integer places from the right; the first place takes every
// digit left over, so no digit is ever lost.
std::string ApplyCustom(std::string_view section, const CustomPlan& plan, const PlannedNumber& number, bool withSign) {
  const Decimal& d = number.d;
  std::string whole = IntegerDigits(d);
  // Zeros up to the minimum are added here, so the walk below can treat them like other digits: 7
  // with "000" becomes "007".
  if (whole.size() < static_cast<size_t>(plan.integerMinimum)) whole.insert(0, plan.integerMinimum - whole.size(), '0');
  // Zeros beyond the required places are trimmed: 1.5 with "0.0##" starts as "500" and ends as
  // "5".
  std::string fraction = FractionDigits(d, plan.fractionMaximum);
  while (static_cast<int>(fraction.size()) > plan.fractionMinimum && fraction.back() == '0') fraction.pop_back();

  // The sign comes before the section's text, ahead of any literal prefix.
  std::string out = withSign ? Sign(d) : "";
  const long places = plan.integerPlaces;
  const long count = static_cast<long>(whole.size());
  long place = 0, fractionAt = 0;
  bool afterPoint = false;
  auto emitDigit = [&](long fromRight) {
    out.push_back(whole[count - 1 - fromRight]);
    // The comma follows a digit that has a multiple of three digits to its right. `fromRight`
    // counts in the number, not in the pattern, so grouping holds for digits beyond the pattern's
    // places.
    if (plan.grouped && fromRight > 0 && fromRight % 3 == 0) out.push_back(',');
  };
  auto emitWhole = [&](long downTo) {
    for (long r = count - 1; r >= downTo; --r) emitDigit(r);
  };
  bool exponentShown = false;
  WalkCustom(section, [&](std::string_view text) { out.append(text); }, [&](char c, std::string_view text) {
    if (c == 'E') {
      if (exponentShown) return;
      exponentShown = true;
      out += ExponentText(number.exponent, text[0], plan.exponentDigits, plan.exponentPlus);
    } else if ((c == '0' || c == '#') && !afterPoint) {
      const long fromRight = places - 1 - place++;
      // With "#,##0" and 1234567, the first of four places writes the digits at 6 down to 3 from
      // the right, "1,234,", and the other three add "567". When the number has fewer digits than
      // places, this writes nothing.
      if (fromRight == places - 1) {
        emitWhole(fromRight);
      } else if (fromRight < count) {
        emitDigit(fromRight);
      }
    } else if (c == '0' || c == '#') {
      // Places past the trimmed fraction write nothing.
      if (fractionAt < static_cast<long>(fraction.size())) out.push_back(fraction[fractionAt]);
      ++fractionAt;
    } else if (c == '.' && !afterPoint) {
      afterPoint = true;
      // With no integer places, the whole part has had no place to go and is written ahead of the
      // point: 12.5 with ".00" gives "12.50".
      if (places == 0) emitWhole(0);
      // The point goes away with an empty fraction: 5 with "0.##" is "5".
      if (!fraction.empty()) out.push_back('.');
    } else if (c == '%') {
      out.push_back('%');
    } else if (c == 'm') {
      out.append(kPerMille);
    }
  });
  return out;
}

// Cuts at semicolons outside quotes and escapes. At most two cuts are made, so a later ';' stays
// in the third section. The result has at least one section, even for an empty style, and its
// views point into `style`.
std::vector<std::string_view> SplitSections(std::string_view style) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  for (size_t i = 0; i < style.size(); ++i) {
    const char c = style[i];
    if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t close = style.find(c, i + 1);
      i = close == std::string_view::npos ? style.size() : close;
    } else if (c == ';' && sections.size() < 2) {
      sections.push_back(style.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(style.substr(std::min(start, style.size())));
  return sections;
}

// Sections: positive (and the rest); negative, written without its sign; zero.
std::string Custom(const Decimal& d, std::string_view style) {
  const std::vector<std::string_view> sections = SplitSections(style);
  std::string_view section = sections[0];
  bool withSign = true;
  // A negative number with its own section loses its minus, since the section carries its own
  // marking: -5 with "0;(0)" is "(5)". If that section is empty or absent, the first one is used
  // and the minus stays.
  if (d.negative && sections.size() > 1 && !sections[1].empty()) {
    section = sections[1];
    withSign = false;
  }
  CustomPlan plan = PlanCustom(section);
  PlannedNumber shown = Planned(d, plan);
  // Tested after rounding, so 0.004 with "0.00;-0.00;'none'" shows "none".
  if (shown.d.IsZero() && sections.size() > 2 && !sections[2].empty()) {
    section = sections[2];
    plan = PlanCustom(section);
    shown = Planned(d, plan);
  }
  return ApplyCustom(section, plan, shown, withSign);
}

std::string Number(const Decimal& d, bool isInteger, int64_t integer, bool asFloat, std::string_view style) {
  const int shortestLimit = asFloat ? 7 : 15;
  // The plain form, which some letters below also come back to by passing an empty style; this
  // branch ends that recursion.
  if (style.empty()) return isInteger ? Sign(d) + (d.IsZero() ? "0" : IntegerDigits(d)) : General(d, 0, shortestLimit, true);
  const std::optional<StandardStyle> standard = ReadStandard(style);
  if (!standard) return Custom(d, style);
  const int p = standard->precision;
  const bool upper = std::isupper(static_cast<unsigned char>(standard->letter));
  switch (std::toupper(static_cast<unsigned char>(standard->letter))) {
    case 'C': {
      const std::string n = Fixed(d, p < 0 ? 2 : p, true);
      // The minus goes in front of the symbol, not between it and the digits.
      return n.front() == '-' ? "-\xC2\xA4" + n.substr(1) : "\xC2\xA4" + n;
    }
    // D and X apply to integers; a real number gets its shortest general form instead.
    case 'D': return isInteger ? Padded(d, std::max(p, 0)) : General(d, 0, shortestLimit, true);
    case 'E': return Exponential(d, p < 0 ? 6 : p, upper);
    case 'F': return Fixed(d, p < 0 ? 2 : p, false);
    // An int64_t has at most 19 digits, so a limit of 1000 keeps integers out of scientific form
    // unless a precision is given.
    case 'G': return General(d, p < 0 ? 0 : p, isInteger ? 1000 : shortestLimit, upper);
    case 'N': return Fixed(d, p < 0 ? 2 : p, true);
    case 'P': {
      Decimal percent = d;
      // Moving the point makes the percentage exact: 0.1234 becomes 12.34 before rounding.
      Scale(percent, 2);
      return Fixed(percent, p < 0 ? 2 : p, true) + " %";
    }
    case 'R': return isInteger ? Number(d, true, integer, asFloat, {}) : General(d, 0, shortestLimit, true);
    case 'X': return isInteger ? Hexadecimal(integer, std::max(p, 0), upper) : General(d, 0, shortestLimit, true);
    default: return Number(d, isInteger, integer, asFloat, {});
  }
}

}  // namespace

std::string FormatArg::ToText(std::string_view style) const {
  switch (kind_) {
    // Text and booleans ignore the style.
    case Kind::Text: return text_;
    case Kind::Bool: return integer_ ? "True" : "False";
    case Kind::Integer: return Number(FromInteger(integer_), true, integer_, false, style);
    case Kind::Float:
    case Kind::Double: {
      if (std::isnan(real_)) return "NaN";
      if (std::isinf(real_)) return real_ > 0 ? "Infinity" : "-Infinity";
      const bool asFloat = kind_ == Kind::Float;
      return Number(FromReal(real_, asFloat), false, 0, asFloat, style);
    }
  }
  return {};
}

namespace {

// ---- Placeholders ----

// Wider fields are refused, so one short placeholder cannot ask for megabytes.
constexpr size_t kMaxAlignment = 1000;

struct Placeholder {
  size_t index = 0;
  long alignment = 0;
  std::string_view style;
  size_t end = 0;  // one past the closing brace
};

size_t SkipSpaces(std::string_view p, size_t at) {
  while (at < p.size() && p[at] == ' ') ++at;
  return at;
}

// Reads digits at `at` into `value`; false when there are none or too many.
bool ReadNumber(std::string_view p, size_t& at, size_t& value) {
  auto r = std::from_chars(p.data() + at, p.data() + p.size(), value);
  if (r.ec != std::errc{}) return false;
  // `at` moves on success alone, so a failed read leaves the caller's position as it was.
  at = r.ptr - p.data();
  return true;
}

// "{index[,alignment][:formatString]}" at p[at] == '{', or nullopt.
std::optional<Placeholder> ReadPlaceholder(std::string_view p, size_t at) {
  Placeholder item;
  size_t i = at + 1;
  if (i >= p.size() || !std::isdigit(static_cast<unsigned char>(p[i])) || !ReadNumber(p, i, item.index)) return std::nullopt;
  i = SkipSpaces(p, i);
  if (i < p.size() && p[i] == ',') {
    i = SkipSpaces(p, i + 1);
    const bool left = i < p.size() && p[i] == '-';
    if (left) ++i;
    size_t width = 0;
    if (i >= p.size() || !std::isdigit(static_cast<unsigned char>(p[i])) || !ReadNumber(p, i, width) ||
        width > kMaxAlignment)
      return std::nullopt;
    item.alignment = left ? -static_cast<long>(width) : static_cast<long>(width);
    i = SkipSpaces(p, i);
  }
  if (i < p.size() && p[i] == ':') {
    // The style runs to the next brace, so it cannot hold a '}' even in quotes, and an opening
    // brace makes the placeholder malformed.
    const size_t close = p.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || p[close] == '{') return std::nullopt;
    item.style = p.substr(i + 1, close - i - 1);
    i = close;
  }
  if (i >= p.size() || p[i] != '}') return std::nullopt;
  item.end = i + 1;
  return item;
}

// A positive alignment pads on the left, a negative one on the right: "ab" gets three leading
// spaces at 5 and three trailing ones at -5. Longer text is returned whole, not cut.
std::string Aligned(std::string text, long alignment) {
  const size_t width = static_cast<size_t>(std::abs(alignment));
  const size_t length = CountCharacters(text);
  if (length >= width) return text;
  if (alignment < 0) return text.append(width - length, ' ');
  return std::string(width - length, ' ') + text;
}

// Where a malformed placeholder's text ends: at its closing brace, or before
// the next opening one, so a placeholder after it is still filled.
size_t MalformedEnd(std::string_view p, size_t at) {
  // The search starts after the brace at `at`, so the result lies beyond `at` and the caller's
  // loop moves on. In "{x {0}" it stops before the second '{', leaving {0} to be read.
  const size_t stop = p.find_first_of("{}", at + 1);
  if (stop == std::string_view::npos) return p.size();
  return p[stop] == '}' ? stop + 1 : stop;
}

}  // namespace

// `problem` may be null; otherwise it ends up empty when nothing was wrong, or holds the first
// fault found.
std::string FormatArgs(std::string_view pattern, std::span<const FormatArg> args, std::string* problem) {
  if (problem) problem->clear();
  auto note = [&](std::string why) {
    if (problem && problem->empty()) *problem = std::move(why);
  };
  std::string out;
  out.reserve(pattern.size() + 16);
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
    // Doubled braces are tested before placeholders, so "{{0}}" prints "{0}" and fills nothing.
    if ((c == '{' || c == '}') && doubled) {
      out.push_back(c);
      i += 2;
    } else if (c == '}') {
      note("a closing brace without its placeholder");
      out.push_back(c);
      ++i;
    } else if (c != '{') {
      out.push_back(c);
      ++i;
    } else if (std::optional<Placeholder> item = ReadPlaceholder(pattern, i)) {
      if (item->index < args.size()) {
        out += Aligned(args[item->index].ToText(item->style), item->alignment);
      } else {
        note("placeholder {" + std::to_string(item->index) + "} with " + std::to_string(args.size()) + " arguments");
        // An index without an argument leaves the placeholder's own text in the output, where it
        // can be seen.
        out.append(pattern.substr(i, item->end - i));
      }
      i = item->end;
    } else {
      const size_t end = MalformedEnd(pattern, i);
      note("\"" + std::string(pattern.substr(i, end - i)) + "\" is not a placeholder");
      out.append(pattern.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

}  // namespace engine
