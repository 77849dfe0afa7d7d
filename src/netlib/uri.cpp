#include "netlib/uri.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace NetLib {
namespace {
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

std::optional<Uri> Uri::Parse(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Uri u;
  u.Scheme = Lower(text.substr(0, sep));
  if (!std::all_of(u.Scheme.begin(), u.Scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  u.Rest = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (u.Rest.front() != '/') u.Rest.insert(u.Rest.begin(), '/');
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  u.Host = Lower(host);
  u.Port = DefaultPort(u.Scheme);
  if (!port.empty()) {
    int32_t p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || ptr != port.data() + port.size() || p < 0 || p > 65535) return std::nullopt;
    u.Port = p;
  }
  return u;
}

std::string Uri::Authority() const {
  if (IsDefaultPort()) return Host;
  return Host + ":" + std::to_string(Port);
}

std::string Uri::ChannelKey() const { return Scheme + "://" + Host + ":" + std::to_string(Port) + "/"; }

std::string Uri::ToString() const { return Scheme + "://" + Authority() + Rest; }

std::string Uri::WithBase(const Uri& base) const { return base.Scheme + "://" + base.Authority() + Rest; }

}  // namespace NetLib
