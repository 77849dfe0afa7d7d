/*
 * Builds and checks keyed signatures for HTTP requests, and appends a keyed digest to datagrams.
 * The signing side turns a request into a canonical text, hashes that into a string to sign, and
 * signs it with a key derived in steps from the secret. The verifying side rebuilds the canonical
 * text from the received request and the header's own fields, then shares the later steps. Any
 * change to the text's layout must therefore be made in both CanonicalRequest and
 * VerifyHttpSignature, or signatures stop matching.
 */
#include "gateway/signing.h"
#include "platform/text.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

namespace Signing {
namespace {

using platform::EqualsIgnoreCase;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Views the characters without copying, so the result is valid only while the text behind s lives.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct UrlParts {
  std::string path;
  std::string query;
};

// Flags of 0 leave percent-escapes undecoded, which the verifier relies on, since it works on the
// target as sent. A part that cannot be read stays empty.
UrlParts ParseUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) throw UrlError("out of memory parsing a URL");
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) throw UrlError(std::string("invalid URL: ") + curl_url_strerror(rc));
  UrlParts parts;
  char* value = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PATH, &value, 0) == CURLUE_OK && value) parts.path = value;
  curl_free(value);
  // Reset so that a failed second get cannot lead to freeing the path's memory twice.
  value = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_QUERY, &value, 0) == CURLUE_OK && value) parts.query = value;
  curl_free(value);
  return parts;
}

constexpr const char* kEmptyPayloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string PayloadHash(const SignatureInput& input, bool& signedPayload) {
  signedPayload = false;
  // Tested before the length, so a streamed upload that declares length 0 counts as unsigned, not
  // as an empty body.
  if (input.hasReadCallback) return {};
  // The constant must equal what the verifier computes, as that side hashes the empty body itself.
  if (input.contentLength == 0) {
    signedPayload = true;
    return kEmptyPayloadHash;
  }
  if (input.contentLength < 0 || input.bodyBlocks.empty()) return {};
  std::vector<uint8_t> body;
  for (const auto& block : input.bodyBlocks) body.insert(body.end(), block.begin(), block.end());
  // The declared length bounds what is hashed; a short body hashes what there is.
  size_t length = std::min(body.size(), static_cast<size_t>(input.contentLength));
  signedPayload = true;
  return Hex(Sha256(body.data(), length));
}

}  // namespace

Digest Sha256(const uint8_t* data, size_t length) {
  Digest out{};
  SHA256(data, length, out.data());
  return out;
}

Digest HmacSha256(std::span<const uint8_t> key, std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &size);
  return out;
}

std::string Hex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0xa5 gives digit 10, 'a', then '5'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string DateText(int64_t time) {
  std::time_t t = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  // A four-digit year gives 16 characters plus the terminator, well within the buffer.
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string CanonicalRequest(const SignatureInput& input, std::string_view signatureHeader,
                             std::vector<std::string>& signedHeaders, bool& payloadSigned) {
  // Trailing slashes are dropped here and in the verifier alike: "/a/" signs as "/a", and "/"
  // becomes empty.
  UrlParts url = ParseUrl(input.url);
  while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  std::string text = input.method + "\n" + url.path + "\n" + url.query + "\n";
  signedHeaders.clear();
  for (const auto& [name, value] : input.headers) {
    // The signature header cannot cover itself, as its value is computed from this text. The other
    // three are left out too, though for a signed payload the length still enters through the key.
    if (EqualsIgnoreCase(name, "Content-length") || EqualsIgnoreCase(name, "Transfer-encoding") ||
        EqualsIgnoreCase(name, "Accept-encoding") || EqualsIgnoreCase(name, signatureHeader))
      continue;
    std::string lower = Lower(name);
    text.append(lower).append(":").append(value).append("\n");
    // Kept in the same order as the lines in the text, because the verifier rebuilds those lines
    // by walking this list.
    signedHeaders.push_back(std::move(lower));
  }
  text.append(PayloadHash(input, payloadSigned));
  return text;
}

namespace {

// Joins six lines, the last being the hash of the canonical text. An empty addition still leaves
// its empty line, so the number of lines stays fixed.
std::string StringToSign(const std::string& date, const std::string& headerList, bool payloadSigned,
                         std::string_view addition, const std::string& canonical) {
  return "HMAC-SHA256\n" + date + "\n" + headerList + "\n" + (payloadSigned ? "SIGNED-PAYLOAD" : "UNSIGNED-PAYLOAD") +
         "\n" + std::string(addition) + "\n" +
         Hex(Sha256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size()));
}

// Each digest keys the next: the secret signs the id, that result signs the length text, and that
// one a fixed label. A different id or body length thus yields a different final key.
std::string Signature(std::string_view secret, int64_t id, const std::string& lengthText, const std::string& toSign) {
  Digest k1 = HmacSha256(Bytes(secret), std::to_string(id));
  Digest k2 = HmacSha256(k1, lengthText);
  Digest k3 = HmacSha256(k2, "HTTP Signature");
  return Hex(HmacSha256(k3, toSign));
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> SplitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string_view::npos; start = pos + 1)
    parts.emplace_back(text.substr(start, pos - start));
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

std::string HttpSignatureValue(const SignatureInput& input, std::string_view signatureHeader, int64_t time,
                               std::string_view secret, int64_t id, std::string_view addition) {
  std::vector<std::string> signedHeaders;
  bool payloadSigned = false;
  std::string canonical = CanonicalRequest(input, signatureHeader, signedHeaders, payloadSigned);
  std::string date = DateText(time);
  std::string headerList;
  for (size_t i = 0; i < signedHeaders.size(); ++i) headerList.append(i ? "," : "").append(signedHeaders[i]);
  const char* payloadWord = payloadSigned ? "SIGNED-PAYLOAD" : "UNSIGNED-PAYLOAD";
  std::string toSign = StringToSign(date, headerList, payloadSigned, addition, canonical);
  // The declared length goes into the key, while the verifier uses the size of the body it
  // received. The two must be equal for the signature to match.
  std::string signature =
      Signature(secret, id, payloadSigned ? std::to_string(input.contentLength) : std::string("undefined"), toSign);

  std::string value = "HMAC-SHA256;" + date + ";" + headerList + ";" + payloadWord + ";" + signature;
  // Placed last because it may itself contain semicolons; the verifier joins everything from the
  // sixth field on.
  if (!addition.empty()) value.append(";").append(addition);
  return value;
}

bool VerifyHttpSignature(std::string_view headerValue, const ReceivedRequest& request, std::string_view secret,
                         int64_t id, std::string* reason) {
  auto fail = [reason](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  std::vector<std::string> parts = SplitOn(headerValue, ';');
  // Five fields are always written, even when the header list is empty; only the addition is
  // optional.
  if (parts.size() < 5 || parts[0] != "HMAC-SHA256") return fail("malformed signature header");
  const std::string& date = parts[1];
  const std::string& headerList = parts[2];
  bool payloadSigned = parts[3] == "SIGNED-PAYLOAD";
  if (!payloadSigned && parts[3] != "UNSIGNED-PAYLOAD") return fail("malformed payload word");
  const std::string& claimed = parts[4];
  std::string addition;
  // Undoes the split inside the addition: "x;y" arrives as parts 5 and 6 and becomes "x;y" again.
  for (size_t i = 5; i < parts.size(); ++i) addition.append(i > 5 ? ";" : "").append(parts[i]);

  std::string_view target = request.target;
  // Cut at the first question mark: "/a/?x=1" gives path "/a" and query "x=1".
  size_t q = target.find('?');
  std::string path(target.substr(0, q));
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  std::string canonical = request.method + "\n" + path + "\n" + query + "\n";
  // Splitting an empty list would yield one empty name, and the lookup would then fail a request
  // that signed no headers.
  if (!headerList.empty()) {
    for (const std::string& name : SplitOn(headerList, ',')) {
      auto it = std::find_if(request.headers.begin(), request.headers.end(),
                             [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
      if (it == request.headers.end()) return fail("a signed header is missing");
      canonical.append(name).append(":").append(it->second).append("\n");
    }
  }
  if (payloadSigned)
    canonical.append(Hex(Sha256(reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size())));
  std::string toSign = StringToSign(date, headerList, payloadSigned, addition, canonical);
  std::string expected =
      Signature(secret, id, payloadSigned ? std::to_string(request.body.size()) : std::string("undefined"), toSign);
  // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. The
  // claimed text must be lower-case hex, as Hex writes it.
  if (expected.size() != claimed.size() || CRYPTO_memcmp(expected.data(), claimed.data(), expected.size()) != 0)
    return fail("signature mismatch");
  return true;
}

bool AppendDatagramDigest(uint8_t* block, size_t capacity, size_t& bytes, std::span<const uint8_t> key) {
  // Testing bytes > capacity first keeps the unsigned subtraction from wrapping. With capacity
  // 100, 84 bytes leave exactly the 16 needed and 85 are refused.
  if (bytes > capacity || capacity - bytes < MD5_DIGEST_LENGTH) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The chain stops at the first failure, including a null context, which EVP_MD_CTX_free accepts.
  // The digest goes to a local buffer, so a failure leaves block and bytes as they were.
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 && EVP_DigestUpdate(ctx, block, bytes) == 1 &&
            EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != MD5_DIGEST_LENGTH) return false;
  std::copy(digest, digest + MD5_DIGEST_LENGTH, block + bytes);
  bytes += MD5_DIGEST_LENGTH;
  return true;
}

}  // namespace Signing
