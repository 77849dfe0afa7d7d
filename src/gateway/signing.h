// Request signing: the keyed HTTP signature header and the datagram digest,
// with the digests they are built from.
// Thread: any; every function is pure apart from its arguments.
// The host keeps no signing secret: callers pass it in.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Signing {

using Digest = std::array<uint8_t, 32>;

Digest Sha256(const uint8_t* data, size_t length);
Digest HmacSha256(std::span<const uint8_t> key, std::string_view data);
std::string Hex(std::span<const uint8_t> bytes);

// What the signature covers, read off a request whose method, URL, headers and
// body are final. Headers are in the order their names were first set.
struct SignatureInput {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  int64_t contentLength = 0;
  std::vector<std::span<const uint8_t>> bodyBlocks;  // filled bytes of each body block
  bool hasReadCallback = false;                      // streamed upload: never signed
};

class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "yyyyMMddTHHmmssZ" for Unix time `time` (UTC).
std::string DateText(int64_t time);

// The canonical request text; sets `signedHeaders` and `payloadSigned`.
// Throws UrlError when the URL does not parse.
std::string CanonicalRequest(const SignatureInput& input, std::string_view signatureHeader,
                             std::vector<std::string>& signedHeaders, bool& payloadSigned);

// The value of the signature header for `input`. Throws UrlError (nothing is
// set on a request by the caller then).
std::string HttpSignatureValue(const SignatureInput& input, std::string_view signatureHeader, int64_t time,
                               std::string_view secret, int64_t id, std::string_view addition);

// A request as a server received it, for checking its signature.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Recomputes the signature of `request` from the header value and the
// server's own copy of the secret for `id`; false with a reason when it does
// not match or the value is malformed. Compared in constant time.
bool VerifyHttpSignature(std::string_view headerValue, const ReceivedRequest& request, std::string_view secret,
                         int64_t id, std::string* reason = nullptr);

// Appends MD5(datagram bytes + key) after the first `bytes` bytes of a block of
// `capacity` bytes; false (block unchanged) when fewer than 16 bytes are free.
bool AppendDatagramDigest(uint8_t* block, size_t capacity, size_t& bytes, std::span<const uint8_t> key);

}  // namespace Signing
