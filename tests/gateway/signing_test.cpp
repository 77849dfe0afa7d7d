/*
 * Checks the signing code from the bottom up: digests and date text first, then the canonical
 * request text, the header value built from it, the digest on datagrams and finally the server's
 * check. CanonicalRequest turns a SignatureInput into text and reports which headers and whether
 * the payload are covered; HttpSignatureValue hashes that text and signs it with a key derived
 * from the secret. VerifyHttpSignature takes the finished value and a received request and must
 * come to the same signature. Several tests rebuild the expected text or key by hand, so a change
 * to the format on one side shows up here.
 */
#include "gateway/signing.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Signing;

// A view, not a copy: the text must outlive the span. Callers pass literals or strings that stay
// in scope.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Signing, DigestsMatchPublishedVectors) {
  std::string abc = "abc";
  EXPECT_EQ(Hex(Sha256(reinterpret_cast<const uint8_t*>(abc.data()), 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256(reinterpret_cast<const uint8_t*>(abc.data()), 0)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(Hex(HmacSha256(Bytes("Jefe"), "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Each byte gives two digits, so 0x0f must become "0f" and not "f".
  EXPECT_EQ(Hex(std::vector<uint8_t>{0x00, 0x0f, 0xab}), "000fab");
}

TEST(Signing, DateTextIsCompactUtc) {
  EXPECT_EQ(DateText(1662026069), "20220901T095429Z");
  EXPECT_EQ(DateText(0), "19700101T000000Z");
}

// Only the length of the body is stored; bodyBlocks are spans and need an owner, so the test adds
// them itself. The last three headers must not be signed, and "x-signature" is written in another
// case than the name the tests pass. Tests change headers by index: 1 is X-Game, 3 is the old
// signature.
SignatureInput Request(std::string url, std::string body) {
  SignatureInput in;
  in.method = "POST";
  in.url = std::move(url);
  in.headers = {{"Content-Type", "application/json"}, {"X-Game", "Tembra"}, {"Content-Length", "5"},
                {"x-signature", "old"}, {"Accept-Encoding", "gzip"}};
  in.contentLength = static_cast<int64_t>(body.size());
  return in;
}

TEST(Signing, CanonicalRequestSignsLowerCasedNamesAndSkipsTransportHeaders) {
  std::string body = "hello";
  SignatureInput in = Request("https://api.tembra.test/v1/login/?a=1&b=x%20y", body);
  // The body is split into "he" and "llo"; the hash must equal that of "hello" in one piece.
  in.bodyBlocks = {Bytes(body).subspan(0, 2), Bytes(body).subspan(2)};
  std::vector<std::string> signedHeaders;
  bool payloadSigned = false;
  std::string text = CanonicalRequest(in, "X-Signature", signedHeaders, payloadSigned);
  // The path loses its trailing slash, while the query stays as written, with %20 not decoded.
  // Header names are in lower case, in the order given, and header values are unchanged.
  EXPECT_EQ(text, "POST\n/v1/login\na=1&b=x%20y\ncontent-type:application/json\nx-game:Tembra\n" +
                      Hex(Sha256(reinterpret_cast<const uint8_t*>(body.data()), body.size())));
  EXPECT_EQ(signedHeaders, (std::vector<std::string>{"content-type", "x-game"}));
  EXPECT_TRUE(payloadSigned);
}

TEST(Signing, PayloadCases) {
  struct Case {
    const char* name;
    int64_t contentLength;
    bool blocks;
    bool readCallback;
    bool wantSigned;
  };
  // The payload counts as signed only if its bytes are at hand: an empty body, or blocks with no
  // read callback. A read callback makes it unsigned even at length 0, and so does a length of 5
  // with no blocks to hash.
  const Case cases[] = {
      {"empty body", 0, false, false, true},
      {"body in blocks", 5, true, false, true},
      {"streamed upload", 5, true, true, false},
      {"streamed upload of nothing", 0, false, true, false},
      {"length without blocks", 5, false, false, false},
  };
  std::string body = "hello";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignatureInput in = Request("https://h.test/p", "");
    in.contentLength = c.contentLength;
    if (c.blocks) in.bodyBlocks = {Bytes(body)};
    in.hasReadCallback = c.readCallback;
    std::vector<std::string> names;
    // Starts as true, so the unsigned cases pass only if CanonicalRequest really sets it to false.
    bool payloadSigned = true;
    std::string text = CanonicalRequest(in, "x-signature", names, payloadSigned);
    EXPECT_EQ(payloadSigned, c.wantSigned);
    std::string value = HttpSignatureValue(in, "x-signature", 1662026069, "secret", 42, "");
    EXPECT_NE(value.find(c.wantSigned ? ";SIGNED-PAYLOAD;" : ";UNSIGNED-PAYLOAD;"), std::string::npos) << value;
    if (c.contentLength == 0 && !c.readCallback) {
      // 64 hex digits are one SHA-256 digest, here that of zero bytes, so an empty body is still
      // covered by a hash.
      EXPECT_EQ(text.substr(text.size() - 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    if (!c.wantSigned) {
      EXPECT_EQ(text.back(), '\n');  // ends with the last header line
    }
  }
}

TEST(Signing, HeaderValueFollowsTheKeyChain) {
  SignatureInput in;
  in.method = "GET";
  in.url = "http://h.test/";
  in.contentLength = 0;
  std::string value = HttpSignatureValue(in, "Auth", 1662026069, "s3cret", 7, "extra");
  std::vector<std::string> names;
  bool payloadSigned = false;
  std::string canonical = CanonicalRequest(in, "Auth", names, payloadSigned);
  // The path "/" becomes empty once its trailing slash is dropped, and there is neither a query
  // nor a header. What remains is two empty lines between the method and the hash of the empty
  // body.
  EXPECT_EQ(canonical, "GET\n\n\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string toSign = "HMAC-SHA256\n20220901T095429Z\n\nSIGNED-PAYLOAD\nextra\n" +
                       Hex(Sha256(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size()));
  // Each step's digest is the key for the next: the secret signs the id "7", that result signs
  // "0", then "HTTP Signature", and the last key signs the text. The order matters, since swapping
  // two steps gives another key.
  Digest k = HmacSha256(Bytes("s3cret"), "7");
  k = HmacSha256(k, "0");
  k = HmacSha256(k, "HTTP Signature");
  EXPECT_EQ(value, "HMAC-SHA256;20220901T095429Z;;SIGNED-PAYLOAD;" + Hex(HmacSha256(k, toSign)) + ";extra");
  // Without an addition the value ends with the signature.
  std::string plain = HttpSignatureValue(in, "Auth", 1662026069, "s3cret", 7, "");
  // Five fields need four separators. The empty list of signed headers still takes up its field,
  // and without an addition there is no trailing semicolon.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), ';'), 4);
}

TEST(Signing, TrailingSlashAndSignatureHeaderCaseDoNotChangeTheSignature) {
  SignatureInput a = Request("https://h.test/api/x/", "");
  SignatureInput b = Request("https://h.test/api/x", "");
  // Only the case of the skipped signature header changes here, together with the missing slash in
  // the URL, and neither may alter the result.
  b.headers[3].first = "X-SIGNATURE";
  EXPECT_EQ(HttpSignatureValue(a, "x-Signature", 100, "k", 1, ""), HttpSignatureValue(b, "x-Signature", 100, "k", 1, ""));
  SignatureInput c = b;
  c.headers[1].second = "tembra";  // values keep their case
  EXPECT_NE(HttpSignatureValue(b, "x-Signature", 100, "k", 1, ""), HttpSignatureValue(c, "x-Signature", 100, "k", 1, ""));
}

TEST(Signing, BadUrlFailsBeforeAnythingIsSigned) {
  SignatureInput in = Request("not a url", "");
  EXPECT_THROW(HttpSignatureValue(in, "x", 1, "k", 1, ""), UrlError);
}

// With 8 bytes used, a block of 24 has just enough room for the 16-byte digest and one of 23 does
// not. On failure both the byte count and the block's contents must stay as they were, so no part
// of a digest is left behind.
TEST(Signing, DatagramDigestNeedsSixteenFreeBytes) {
  std::vector<uint8_t> key = {1, 2, 3};
  for (size_t free : {16u, 15u}) {
    std::vector<uint8_t> block(8 + free, 0xAA);
    size_t bytes = 8;
    bool ok = AppendDatagramDigest(block.data(), block.size(), bytes, key);
    EXPECT_EQ(ok, free == 16);
    EXPECT_EQ(bytes, free == 16 ? 24u : 8u);
    if (ok) {
      // The key takes part in the digest.
      std::vector<uint8_t> other(block.size(), 0xAA);
      size_t otherBytes = 8;
      std::vector<uint8_t> otherKey = {1, 2, 4};
      ASSERT_TRUE(AppendDatagramDigest(other.data(), other.size(), otherBytes, otherKey));
      EXPECT_NE(std::vector<uint8_t>(block.begin() + 8, block.end()), std::vector<uint8_t>(other.begin() + 8, other.end()));
    } else {
      EXPECT_EQ(block, std::vector<uint8_t>(8 + free, 0xAA));
    }
  }
}

TEST(Signing, DatagramDigestIsMd5OfPayloadAndKey) {
  // MD5("abc") = 900150983cd24fb0d6963f7d28e17f72: payload "ab" with key "c".
  std::vector<uint8_t> block = {'a', 'b'};
  // Room for the 2 payload bytes and the 16 digest bytes; `bytes` tells the function where the
  // payload ends.
  block.resize(18);
  size_t bytes = 2;
  std::vector<uint8_t> key = {'c'};
  ASSERT_TRUE(AppendDatagramDigest(block.data(), block.size(), bytes, key));
  EXPECT_EQ(Hex(std::span<const uint8_t>(block).subspan(2)), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

namespace {

using namespace Signing;

TEST(Signing, ServerSideCheckAcceptsTheClientSignatureAndRejectsTampering) {
  std::string body = "{\"coins\":5}";
  SignatureInput in;
  in.method = "POST";
  in.url = "http://bl.tembra.test:8080/api/buy/?item=7";
  in.headers = {{"Content-Type", "application/json"}, {"X-Uid", "1001"}};
  in.contentLength = static_cast<int64_t>(body.size());
  in.bodyBlocks = {std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size())};
  std::string value = HttpSignatureValue(in, "X-Sign", 1700000000, "secret-for-1001", 1001, "nonce=3");

  // The headers arrive in another order and in lower case, and the check still passes, so it has
  // to go by the order of names listed in the signature value. The target keeps the slash that
  // signing drops.
  ReceivedRequest received{"POST", "/api/buy/?item=7", {{"x-uid", "1001"}, {"content-type", "application/json"}}, body};
  std::string why;
  EXPECT_TRUE(VerifyHttpSignature(value, received, "secret-for-1001", 1001, &why)) << why;

  struct Tamper {
    const char* name;
    std::function<void(ReceivedRequest&, std::string&, int64_t&)> apply;
  };
  // Each entry changes one signed input. The query case also drops the slash before "?", which
  // makes no difference by itself, so the rejection comes from item=8.
  const Tamper tampers[] = {
      {"body", [](ReceivedRequest& r, std::string&, int64_t&) { r.body += " "; }},
      {"query", [](ReceivedRequest& r, std::string&, int64_t&) { r.target = "/api/buy?item=8"; }},
      {"header value", [](ReceivedRequest& r, std::string&, int64_t&) { r.headers[0].second = "1002"; }},
      {"missing header", [](ReceivedRequest& r, std::string&, int64_t&) { r.headers.erase(r.headers.begin()); }},
      {"secret", [](ReceivedRequest&, std::string& s, int64_t&) { s = "other"; }},
      {"id", [](ReceivedRequest&, std::string&, int64_t& id) { id = 1002; }},
  };
  for (const Tamper& t : tampers) {
    // Every case starts from a fresh copy of the valid request, so one change cannot hide the
    // effect of another.
    ReceivedRequest r = received;
    std::string secret = "secret-for-1001";
    int64_t id = 1001;
    t.apply(r, secret, id);
    EXPECT_FALSE(VerifyHttpSignature(value, r, secret, id)) << t.name;
  }
  // A value with too few fields is refused for its form, and the reason reaches the caller through
  // `why`, which the loop above leaves out because it is optional.
  EXPECT_FALSE(VerifyHttpSignature("HMAC-SHA256;x", received, "secret-for-1001", 1001, &why));
  EXPECT_EQ(why, "malformed signature header");
}

}  // namespace
