/*
 * Cuts absolute URLs into scheme, host, port and rest, and joins them again as text or as a
 * channel key. Split does the cutting on views into the caller's text; Parse copies its result
 * into an owning Uri, while AppendChannelKey writes lower-cased text straight into the caller's
 * buffer. ChannelKey renders the Uri and runs it through that same routine, so there is one key
 * format.
 */
#include "netlib/uri.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace NetLib {
namespace {
// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 may be.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

int32_t Uri::DefaultPort(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// Use out only after true: Rest is written before the later checks can fail.
bool Uri::Split(std::string_view text, UriView& out) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view scheme = text.substr(0, sep);
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return false;
  std::string_view rest = text.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  out.Rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information is dropped, up to the last "@", so it never reaches Host or a key.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  // An IPv6 literal has colons of its own, so a port is looked for only after "]": "[::1]:8080"
  // gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  out.Scheme = scheme;
  out.Host = host;
  // Holds seven characters and a terminator; a longer scheme has no default port anyway.
  char lower[8] = {};
  for (size_t i = 0; i < scheme.size() && i < sizeof lower - 1; ++i)
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(scheme[i])));
  out.Port = scheme.size() < sizeof lower ? DefaultPort(lower) : 0;
  if (!port.empty()) {
    int32_t p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The whole port text must be a number: "80a" stops early at "a" and is refused, as is 70000.
    if (ec != std::errc() || ptr != port.data() + port.size() || p < 0 || p > 65535) return false;
    out.Port = p;
  }
  return true;
}

std::optional<Uri> Uri::Parse(std::string_view text) {
  UriView v;
  if (!Split(text, v)) return std::nullopt;
  Uri u;
  u.Scheme = Lower(v.Scheme);
  u.Host = Lower(v.Host);
  u.Port = v.Port;
  u.Rest.assign(v.Rest);
  if (u.Rest.empty() || u.Rest.front() != '/') u.Rest.insert(u.Rest.begin(), '/');
  return u;
}

bool Uri::AppendChannelKey(std::string_view url, std::string& out) {
  UriView v;
  // Splitting comes before the first append, so a failure leaves out untouched.
  if (!Split(url, v)) return false;
  auto appendLower = [&](std::string_view s) {
    for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  };
  appendLower(v.Scheme);
  out.append("://");
  appendLower(v.Host);
  out.push_back(':');
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.Port);
  out.append(digits, end);
  out.push_back('/');
  return true;
}

void Uri::AppendBase(std::string& out) const {
  out.append(Scheme).append("://").append(Host);
  if (!IsDefaultPort()) {
    char digits[8];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, Port);
    out.push_back(':');
    out.append(digits, end);
  }
}

std::string Uri::Authority() const {
  if (IsDefaultPort()) return Host;
  return Host + ":" + std::to_string(Port);
}

std::string Uri::ChannelKey() const {
  std::string key;
  AppendChannelKey(ToString(), key);
  return key;
}

std::string Uri::ToString() const { return Scheme + "://" + Authority() + Rest; }

std::string Uri::WithBase(const Uri& base) const {
  std::string out;
  base.AppendBase(out);
  out.append(Rest);
  return out;
}

}  // namespace NetLib
