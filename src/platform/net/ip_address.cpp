/*
 * Turns address text into raw network-order bytes with inet_pton and back with inet_ntop, and
 * hashes the value. FromV4 and FromV6 fill a zero-initialised object, so the 12 bytes an IPv4
 * address leaves unused stay zero; the defaulted comparisons read all 16 bytes and so agree with
 * the hash, which reads only Size() of them.
 */
#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace platform::net {

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // INET6_ADDRSTRLEN counts the terminator, so the longest text let through still leaves room for
  // the zero written below. The copy is needed because inet_pton wants a terminated string and a
  // string_view need not be one.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  uint8_t bytes[16];
  if (inet_pton(AF_INET, buffer, bytes) == 1) return FromV4(bytes);
  if (inet_pton(AF_INET6, buffer, bytes) == 1) return FromV6(bytes);
  return std::nullopt;
}

IpAddress IpAddress::FromV4(const uint8_t bytes[4]) {
  IpAddress a;
  a.family_ = Family::V4;
  std::memcpy(a.bytes_.data(), bytes, 4);
  return a;
}

IpAddress IpAddress::FromV6(const uint8_t bytes[16]) {
  IpAddress a;
  a.family_ = Family::V6;
  std::memcpy(a.bytes_.data(), bytes, 16);
  return a;
}

std::string IpAddress::ToString() const {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(IsV4() ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer);
  return buffer;
}

std::string IpAddress::ToUriHost() const {
  return IsV4() ? ToString() : "[" + ToString() + "]";
}

bool IsIpLiteral(std::string_view host) { return IpAddress::Parse(host).has_value(); }

}  // namespace platform::net

size_t std::hash<platform::net::IpAddress>::operator()(const platform::net::IpAddress& a) const noexcept {
  // FNV-1a over the family and the meaningful bytes.
  size_t h = 1469598103934665603ull ^ static_cast<size_t>(a.GetFamily());
  for (size_t i = 0; i < a.Size(); ++i) h = (h ^ a.Bytes()[i]) * 1099511628211ull;
  return h;
}
