// Uri: the parts of an absolute URL the engine needs to map requests onto
// channels — scheme, host, effective port and the rest (path, query, fragment).
// Thread: plain values; any thread. Parse returns nothing for text that is not
// "scheme://authority[/rest]"; it never resolves names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace NetLib {

// The parts of a URL as views into its text (no copy, no case change).
struct UriView {
  std::string_view Scheme, Host, Rest;
  int32_t Port = 0;  // effective
};

struct Uri {
  std::string Scheme;  // lower case
  std::string Host;    // as written in the URL (an IPv6 literal keeps its brackets), lower case
  int32_t Port = 0;    // the effective port: the explicit one, else the scheme's default (0 when none)
  std::string Rest;    // everything after the authority, "/" at least

  static std::optional<Uri> Parse(std::string_view text);
  // The same split without allocating; false when text is not a URL.
  static bool Split(std::string_view text, UriView& out);
  // Appends the channel key of a URL (lower case); false (nothing appended) when it is not one.
  static bool AppendChannelKey(std::string_view url, std::string& out);
  // 80 for http/ws, 443 for https/wss, 0 otherwise.
  static int32_t DefaultPort(std::string_view scheme) noexcept;

  bool IsDefaultPort() const noexcept { return Port == DefaultPort(Scheme); }
  // The host, plus ":port" when the port is not the scheme's default.
  std::string Authority() const;
  // The channel key "{scheme}://{host}:{port}/".
  std::string ChannelKey() const;
  // scheme://authority + Rest.
  std::string ToString() const;
  // This URL with scheme, host and port taken from base.
  std::string WithBase(const Uri& base) const;
  // Appends scheme://authority of this URL.
  void AppendBase(std::string& out) const;
};

}  // namespace NetLib
