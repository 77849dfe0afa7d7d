// An IPv4 or IPv6 address as a small value type.
// Thread: any; values are plain data. Parse returns nothing for text that is
// not an address literal (it never resolves names).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

class IpAddress {
 public:
  enum class Family : uint8_t { V4 = 4, V6 = 6 };

  IpAddress() = default;  // 0.0.0.0

  // Accepts "1.2.3.4", "::1" and the bracketed URI form "[::1]".
  static std::optional<IpAddress> Parse(std::string_view text);
  static IpAddress FromV4(const uint8_t bytes[4]);
  static IpAddress FromV6(const uint8_t bytes[16]);

  Family GetFamily() const { return family_; }
  bool IsV4() const { return family_ == Family::V4; }
  bool IsV6() const { return family_ == Family::V6; }
  // 4 meaningful bytes for IPv4, 16 for IPv6.
  const uint8_t* Bytes() const { return bytes_.data(); }
  size_t Size() const { return IsV4() ? 4 : 16; }

  // "1.2.3.4" or "::1".
  std::string ToString() const;
  // As it appears in a URL's host: IPv6 in brackets.
  std::string ToUriHost() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
  friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

 private:
  Family family_ = Family::V4;
  std::array<uint8_t, 16> bytes_{};
};

// True when `host` is an IPv4 or IPv6 literal (bracketed or not).
bool IsIpLiteral(std::string_view host);

}  // namespace platform::net

template <>
struct std::hash<platform::net::IpAddress> {
  size_t operator()(const platform::net::IpAddress& a) const noexcept;
};
