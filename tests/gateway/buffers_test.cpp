/*
 * Checks the buffer readers and writers, the body helpers and the file transfer callbacks in
 * memory and on temporary files, with no network engine running. Buffer tests write a known byte
 * pattern into a block chain or a single datagram block, then compare block sizes, counters and
 * the bytes read back. File tests stand in for the engine by calling the callbacks by hand in its
 * order: begin, then read or write block by block, then finish with a result code. That order
 * matters, because begin opens the file and finish settles what is left on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <numeric>
#include <optional>

#include "gateway/buffers.h"
#include "gateway/net_lib_extend.h"
#include "platform/files.h"

namespace {

using NetLib::BufferBlock;

// The counter is a uint8_t, so long sequences wrap from 255 to 0: Sequence(2500) repeats its
// pattern every 256 bytes.
Bytes Sequence(size_t n, uint8_t start = 1) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), start);
  return b;
}

// Collects the bytes in use per block, not the capacity, so a partly filled last block shows its
// real size.
std::vector<int32_t> BlockSizes(const BufferBlock* head) {
  std::vector<int32_t> sizes;
  for (const BufferBlock* b = head; b; b = b->Next) sizes.push_back(b->Bytes);
  return sizes;
}

// Ten bytes into blocks of four give 4 + 4 + 2, so a new block is added only once the last one is
// full.
TEST(HttpBuffers, WriterFillsBlocksOfItsSizeAndCountsTheLength) {
  NetLib::HttpRequestCtx req;
  HttpBufferWriter w;
  w.Init(&req, 4);
  EXPECT_TRUE(w.write(Sequence(10)));
  EXPECT_EQ(BlockSizes(req.Bodys.Head), (std::vector<int32_t>{4, 4, 2}));
  EXPECT_EQ(req.ContentLength, 10);
  EXPECT_EQ(NetLibExtend::GetBody(req), Sequence(10));
}

// With blocks of four, the second read of three takes byte 4 from the first block and 5 and 6 from
// the second. Six of ten bytes are then consumed, which leaves 4.
TEST(HttpBuffers, ReaderReadsAcrossBlocksThenReportsTheEnd) {
  NetLib::HttpRequestCtx req;
  HttpBufferWriter w;
  w.Init(&req, 4);
  w.write(Sequence(10));
  NetLib::HttpResponseCtx resp;
  // Move the chain to the response, which owns it from now on.
  BufferBlock* tail = req.Bodys.Tail;
  // Flush returns only the head, so the tail has to be picked up before this call.
  BufferBlock* head = req.Bodys.Flush();
  resp.Bodys.PushTail(head, tail);
  resp.ContentLength = 10;
  HttpBufferReader r;
  r.Init(&resp);
  EXPECT_EQ(*r.read(3), (Bytes{1, 2, 3}));
  EXPECT_EQ(*r.read(3), (Bytes{4, 5, 6}));
  EXPECT_FALSE(r.End());
  EXPECT_EQ(r.GetLeftLength(), 4);
  // A refused read must not move the position: the read of 4 below still starts at byte 7.
  EXPECT_FALSE(r.read(5));  // more than is left
  EXPECT_FALSE(r.read(-1));
  EXPECT_EQ(*r.read(4), (Bytes{7, 8, 9, 10}));
  EXPECT_TRUE(r.End());
  EXPECT_FALSE(r.read(1));
  EXPECT_EQ(r.read(0)->size(), 0u);
}

TEST(UdpBuffers, MessageIdIsLittleEndianBothWays) {
  NetLib::UdpRequestCtx req;
  req.Datagrams = new BufferBlock(1024);
  UdpBufferWriter w;
  w.Init(&req);
  ASSERT_TRUE(w.writeMessageId(0x0102030405060708ULL));
  ASSERT_TRUE(w.write(Bytes{'h', 'i'}));
  EXPECT_EQ(w.GetTotalWrite(), 10);
  // The low byte of the id, 0x08, comes first in the block and the high byte, 0x01, last.
  EXPECT_EQ(Bytes(req.Datagrams->Data.begin(), req.Datagrams->Data.begin() + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));

  NetLib::UdpResponseCtx resp;
  resp.Datagrams = new BufferBlock(1024);
  resp.Datagrams->Write(req.Datagrams->Valid());
  UdpBufferReader r;
  r.Init(&resp);
  EXPECT_EQ(r.readMessageId(), 0x0102030405060708ULL);
  // Ten bytes were copied over and the id took eight, so the two bytes of "hi" remain.
  EXPECT_EQ(r.getLeftBytes(), 2);
  EXPECT_FALSE(r.read(3));
  EXPECT_EQ(*r.read(2), (Bytes{'h', 'i'}));
  EXPECT_EQ(r.readMessageId(), 0u);  // nothing left: no read past the end
}

// The two write calls differ when space runs out. In a block of 12 holding 6, a write of 7 would
// need 13 and is refused whole. The id instead goes in byte by byte until the block is full,
// returns false, and leaves the block at 12 while the total written stays at 6.
TEST(UdpBuffers, WriterIsAllOrNothingAndIdStopsWhenTheBlockFills) {
  NetLib::UdpRequestCtx req;
  req.Datagrams = new BufferBlock(12);
  UdpBufferWriter w;
  w.Init(&req);
  ASSERT_TRUE(w.write(Sequence(6)));
  EXPECT_FALSE(w.write(Sequence(7)));
  EXPECT_EQ(req.Datagrams->Bytes, 6);
  EXPECT_FALSE(w.writeMessageId(42));  // six of the eight bytes fit
  EXPECT_EQ(req.Datagrams->Bytes, 12);
  EXPECT_EQ(w.GetTotalWrite(), 6);
}

// A response without a datagram (a timed-out request), or a reader bound to
// nothing, reads nothing and never touches a missing block.
TEST(UdpBuffers, ReaderWithoutADatagramReadsNothing) {
  struct Case {
    const char* name;
    bool hasResponse;
    int32_t blockSize;  // -1: no block
  };
  // A size of -1 leaves Datagrams null, while 0 creates a block without room; the two must behave
  // alike here.
  for (Case c : {Case{"no response", false, -1}, Case{"no datagram", true, -1}, Case{"empty block", true, 0},
                 Case{"unfilled block", true, 16}}) {
    SCOPED_TRACE(c.name);
    NetLib::UdpResponseCtx resp;
    if (c.blockSize >= 0) resp.Datagrams = new BufferBlock(c.blockSize);
    UdpBufferReader r;
    r.Init(c.hasResponse ? &resp : nullptr);
    EXPECT_EQ(r.getLeftBytes(), 0);
    // Asking for zero bytes succeeds with an empty value, whereas asking for one byte that is not
    // there gives no value at all.
    std::optional<Bytes> none = r.read(r.getLeftBytes());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(r.read(1));
    EXPECT_EQ(r.readMessageId(), 0u);
    EXPECT_EQ(r.getLeftBytes(), 0);
  }
}

TEST(UdpBuffers, WritersBoundToNothingWriteNothing) {
  struct Case {
    const char* name;
    bool hasRequest;
    int32_t blockSize;  // -1: no block
  };
  for (Case c : {Case{"no request", false, -1}, Case{"no datagram", true, -1}, Case{"empty block", true, 0}}) {
    SCOPED_TRACE(c.name);
    NetLib::UdpRequestCtx req;
    if (c.blockSize >= 0) req.Datagrams = new BufferBlock(c.blockSize);
    UdpBufferWriter w;
    w.Init(c.hasRequest ? &req : nullptr);
    EXPECT_FALSE(w.write(Bytes{1}));
    EXPECT_FALSE(w.writeMessageId(7));
    EXPECT_EQ(w.GetTotalWrite(), 0);
  }
  HttpBufferWriter hw;
  hw.Init(nullptr, 4);
  EXPECT_TRUE(hw.write(Sequence(10)));  // accepted and dropped: there is no body to grow
  EXPECT_EQ(hw.Cursor, nullptr);
  HttpBufferReader hr;
  hr.Init(nullptr);
  EXPECT_TRUE(hr.End());
  EXPECT_EQ(hr.read(0)->size(), 0u);
  EXPECT_FALSE(hr.read(1));
}

// Inflates in a single call into a fixed 64 KiB buffer, so the expected text must fit in that.
// Anything but a complete stream, including one that needs more room, returns the marker text and
// fails the comparison.
std::string Inflate(const Bytes& data, int windowBits) {
  z_stream z{};
  inflateInit2(&z, windowBits);
  std::string out(1 << 16, '\0');
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string("<bad stream>");
}

TEST(NetLibExtendTest, CompressBodyRoundTripsAndRefusesWhatItCannotDo) {
  struct Case {
    const char* method;
    int windowBits;  // for inflating what it wrote
  };
  // For zlib, 15 + 16 expects a gzip wrapper and -15 a raw deflate stream without header. The
  // upper-case "GZIP" shows that the method matches in that spelling too, and the header check
  // below expects it back unchanged.
  const Case cases[] = {{"GZIP", 15 + 16}, {"deflate", -15}};
  std::string text(5000, 'a');
  for (const Case& c : cases) {
    NetLib::HttpRequestCtx req;
    HttpBufferWriter w;
    w.Init(&req, 1024);
    w.write(Bytes(text.begin(), text.end()));
    ASSERT_TRUE(NetLibExtend::CompressBody(req, c.method)) << c.method;
    EXPECT_EQ(req.GetHeader("Content-Encoding"), c.method);
    Bytes body = NetLibExtend::GetBody(req);
    EXPECT_EQ(static_cast<int64_t>(body.size()), req.ContentLength);
    // 5000 equal letters shrink under either method, so a body that was left uncompressed fails
    // here.
    EXPECT_LT(body.size(), text.size());
    EXPECT_EQ(Inflate(body, c.windowBits), text);
    EXPECT_FALSE(NetLibExtend::CompressBody(req, c.method));  // already encoded
  }
  NetLib::HttpRequestCtx req;
  HttpBufferWriter w;
  w.Init(&req, 4);
  w.write(Sequence(10));
  EXPECT_FALSE(NetLibExtend::CompressBody(req, "brotli"));
  EXPECT_EQ(NetLibExtend::GetBody(req), Sequence(10));  // body unchanged
  EXPECT_EQ(BlockSizes(req.Bodys.Head), (std::vector<int32_t>{4, 4, 2}));
  // A request without a body is refused even though the method is supported.
  NetLib::HttpRequestCtx empty;
  EXPECT_FALSE(NetLibExtend::CompressBody(empty, "gzip"));
}

TEST(NetLibExtendTest, GetDataPadsWithZerosPastTheChain) {
  BufferBlock a(4);
  a.Write(Bytes{1, 2, 3});
  // The block holds 3 bytes and 6 are asked for, so three zeros are appended; the result has the
  // requested length.
  Bytes got = NetLibExtend::GetData(&a, 6);
  EXPECT_EQ(got, (Bytes{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(NetLibExtend::GetData(&a, 2), (Bytes{1, 2}));
}

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir_ = std::filesystem::temp_directory_path() / ("tembra_transfer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileTransfer, UploadReadsBlocksOf1024ThenEnds) {
  std::string path = (dir_ / "up.bin").string();
  Bytes content = Sequence(2500);
  ASSERT_TRUE(platform::WriteFileAtomic(path, std::string(content.begin(), content.end())));
  NetLib::HttpRequestCtx req;
  NetLibExtend::SetUploadFile(req, path);
  // Opening happens here rather than in SetUploadFile, so a bad path shows up only when the
  // exchange begins.
  req.BeginCallback(req);
  std::vector<int32_t> sizes;
  Bytes sent;
  // Each block stays the request's and lives until the next read.
  while (BufferBlock* b = req.ReadCallback()) {
    sizes.push_back(b->Bytes);
    sent.insert(sent.end(), b->Data.begin(), b->Data.begin() + b->Bytes);
  }
  // 2500 = 1024 + 1024 + 452: the last block is short, and the read after it returns null.
  EXPECT_EQ(sizes, (std::vector<int32_t>{1024, 1024, 452}));
  EXPECT_EQ(sent, content);
  NetLib::HttpResponseCtx resp;
  req.FinishCallback(resp);
  EXPECT_EQ(req.ReadCallback(), nullptr);  // closed
}

TEST_F(FileTransfer, DownloadWritesEveryBlockAndMissingFilesFailTheExchange) {
  std::string path = (dir_ / "down.bin").string();
  NetLib::HttpRequestCtx req;
  NetLibExtend::SetDownloadFile(req, path);
  req.BeginCallback(req);
  // Blocks are handed over: the callback frees them.
  auto* a = new BufferBlock(8);
  auto* b = new BufferBlock(8);
  a->Write(Bytes{1, 2, 3});
  b->Write(Bytes{4, 5});
  req.WriteCallback(a);
  req.WriteCallback(b);
  req.WriteCallback(nullptr);  // the end of the body
  NetLib::HttpResponseCtx resp;
  // The result must be set before FinishCallback, which uses it to decide whether the part file
  // replaces the target.
  resp.Rcode = NetLib::ResultCode::Succeeded;
  req.FinishCallback(resp);
  std::vector<uint8_t> written;
  ASSERT_TRUE(platform::ReadBinaryFile(path, written));
  EXPECT_EQ(written, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  NetLib::HttpRequestCtx up;
  NetLibExtend::SetUploadFile(up, (dir_ / "missing.bin").string());
  EXPECT_THROW(up.BeginCallback(up), std::runtime_error);
  NetLib::HttpRequestCtx down;
  // The parent directories do not exist and are not created, so beginning the download throws.
  NetLibExtend::SetDownloadFile(down, (dir_ / "no" / "such" / "dir" / "f").string());
  EXPECT_THROW(down.BeginCallback(down), std::runtime_error);
}

// A download reaches its target only whole: the body is written beside it and
// moved into place once it has ended with a 2xx answer. Otherwise the part is
// removed and the target keeps what it held before (or stays absent).
TEST_F(FileTransfer, DownloadReachesItsTargetOnlyWhole) {
  using NetLib::ResultCode;
  struct Case {
    const char* what;
    bool bodyEnded;
    ResultCode rcode;  // as the engine has decided it when the transfer ends
    bool replaced;
  };
  const Case cases[] = {
      {"whole body, 2xx", true, ResultCode::Succeeded, true},
      {"cancelled in the middle of the body", false, ResultCode::Succeeded, false},
      {"cut by the server", false, ResultCode::Except, false},
      {"body ended, exchange failed after it", true, ResultCode::Except, false},
      {"answer outside 2xx: no body read", false, ResultCode::Not2xx, false},
  };
  for (bool hadTarget : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (hadTarget ? ", over an earlier file" : ", no earlier file"));
      const std::string path = (dir_ / "target.bin").string();
      // The cases share one path, so what the previous one left must go before this one sets its
      // own starting state.
      std::filesystem::remove(path);
      if (hadTarget) {
        ASSERT_TRUE(platform::WriteFileAtomic(path, "earlier"));
      }
      NetLib::HttpRequestCtx req;
      NetLibExtend::SetDownloadFile(req, path);
      req.BeginCallback(req);
      auto* block = new BufferBlock(8);
      block->Write(Bytes{'n', 'e', 'w'});
      req.WriteCallback(block);
      EXPECT_TRUE(std::filesystem::exists(path + ".part")) << "written beside the target";
      // Without this null block the body counts as unfinished, and even a Succeeded result must
      // not replace the target.
      if (c.bodyEnded) req.WriteCallback(nullptr);
      NetLib::HttpResponseCtx resp;
      resp.Rcode = c.rcode;
      req.FinishCallback(resp);

      EXPECT_FALSE(std::filesystem::exists(path + ".part"));
      std::vector<uint8_t> content;
      const bool exists = platform::ReadBinaryFile(path, content);
      if (c.replaced) {
        EXPECT_EQ(std::string(content.begin(), content.end()), "new");
      } else if (hadTarget) {
        EXPECT_EQ(std::string(content.begin(), content.end()), "earlier");
      } else {
        EXPECT_FALSE(exists) << "a partial body under the target's name";
      }
      // Finishing the file leaves the engine's result code as it was.
      EXPECT_EQ(resp.Rcode, c.rcode);
    }
  }
}

// fopen would take a path only up to a NUL and write or read another file:
// such a path fails the exchange before anything is opened.
TEST_F(FileTransfer, PathsHoldingANulAreRefused) {
  using namespace std::string_literals;
  const std::string cut = (dir_ / "a").string();
  ASSERT_TRUE(platform::WriteFileAtomic(cut, "kept"));
  // The s suffix makes a std::string of two characters, NUL and 'b'. A plain literal would end at
  // the NUL and add nothing, leaving the valid path "a".
  const std::string path = cut + "\0b"s;
  NetLib::HttpRequestCtx down;
  NetLibExtend::SetDownloadFile(down, path);
  NetLib::HttpRequestCtx up;
  NetLibExtend::SetUploadFile(up, path);
  for (auto [req, what] : {std::pair{&down, "download file path"}, std::pair{&up, "upload file path"}}) {
    SCOPED_TRACE(what);
    try {
      req->BeginCallback(*req);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("NUL"), std::string::npos) << e.what();
    }
    NetLib::HttpResponseCtx resp;
    resp.Rcode = NetLib::ResultCode::Except;
    // Finishing must also work after a begin that threw, when there is no open file to close or
    // move.
    req->FinishCallback(resp);
  }
  EXPECT_EQ(up.ReadCallback(), nullptr);  // nothing was opened
  std::vector<uint8_t> content;
  ASSERT_TRUE(platform::ReadBinaryFile(cut, content));
  EXPECT_EQ(std::string(content.begin(), content.end()), "kept");
  EXPECT_FALSE(std::filesystem::exists(cut + ".part"));
}

TEST(NetLibExtendTest, CallbackIsTypedAndReplaced) {
  NetLib::HttpRequestCtx req;
  int calls = 0;
  NetLibExtend::SetCallback(req, [&](NetLib::HttpResponseCtx&) { return ++calls > 0; });
  // The two callbacks can be told apart by their result: the first would return true, while this
  // one compares 0 < 0 and returns false, leaving calls at 1.
  NetLibExtend::SetCallback(req, [&](NetLib::HttpResponseCtx&) { return calls++ < 0; });
  RequestCallback* cb = RequestCallback::Of(req, RequestCallback::Kind::Http);
  ASSERT_NE(cb, nullptr);
  // Asking for the wrong kind gives null instead of a callback with another signature.
  EXPECT_EQ(RequestCallback::Of(req, RequestCallback::Kind::Udp), nullptr);
  NetLib::HttpResponseCtx resp;
  EXPECT_FALSE(cb->http(resp));
  EXPECT_EQ(calls, 1);
  RequestCallback::Drop(req);
  EXPECT_EQ(req.UserCtx, nullptr);
}

}  // namespace
