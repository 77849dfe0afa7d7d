#include "gateway/net_lib_extend.h"
#include "platform/text.h"

#include <zlib.h>

#include "engine/debug.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>

using NetLib::BufferBlock;

RequestCallback* RequestCallback::Of(const NetLib::RemotingCall& call, Kind kind) {
  // The cast is unchecked, so UserCtx must hold either null or a RequestCallback. The kind test
  // keeps Invoke from calling the std::function left empty for the other protocol.
  auto* cb = static_cast<RequestCallback*>(call.UserCtx);
  return cb && cb->kind == kind ? cb : nullptr;
}

void RequestCallback::Drop(NetLib::RemotingCall& call) {
  auto* cb = static_cast<RequestCallback*>(call.UserCtx);
  // Cleared before the running check, so a callback may install a new one on its own request
  // through SetCallback: the old object waits for Invoke to free it, and the new one is untouched.
  call.UserCtx = nullptr;
  if (!cb) return;
  if (cb->calling) {
    cb->dropped = true;  // Invoke frees it when the call returns
  } else {
    delete cb;
  }
}

void LogCallbackFailure(const char* what) {
  engine::Debug::LogError(std::string("[NetLibManager] a response callback failed: ") + what);
}

void NetLibExtend::SetCallback(NetLib::HttpRequestCtx& reqCtx, std::function<bool(NetLib::HttpResponseCtx&)> callback) {
  RequestCallback::Drop(reqCtx);
  reqCtx.UserCtx = new RequestCallback{RequestCallback::Kind::Http, std::move(callback), nullptr};
}

void NetLibExtend::SetCallback(NetLib::UdpRequestCtx& reqCtx, std::function<bool(NetLib::UdpResponseCtx&)> callback) {
  RequestCallback::Drop(reqCtx);
  reqCtx.UserCtx = new RequestCallback{RequestCallback::Kind::Udp, nullptr, std::move(callback)};
}

namespace {

using platform::EqualsIgnoreCase;

struct FileState {
  std::FILE* file = nullptr;
  int64_t count = 0;
  bool complete = false;  // a download's body has ended
  // The block last handed to the engine: it stays ours and lives until the next read.
  std::unique_ptr<NetLib::BufferBlock> block;
  // False when what was buffered could not be written out.
  bool Close() {
    const bool ok = !file || std::fclose(file) == 0;
    file = nullptr;
    return ok;
  }
  ~FileState() { Close(); }
};

// A download is written here until it has arrived whole.
constexpr const char* kPartSuffix = ".part";

// fopen takes the path as a C string: after a NUL it would name another file.
void RefuseNul(const std::string& path, const char* what) {
  if (const size_t at = path.find('\0'); at != std::string::npos)
    throw std::invalid_argument(std::string(what) + " holds a NUL character at position " + std::to_string(at));
}

// The download failed after its file was opened: the exchange says why, and
// no host is blamed for it.
void FailLocally(NetLib::HttpResponseCtx& resp, std::string message) {
  resp.Rcode = NetLib::ResultCode::Except;
  resp.ErrorMsg = std::move(message);
  resp.Report.LocalFailure = true;
}

bool HasContentEncoding(const NetLib::HttpRequestCtx& req) {
  for (const auto& [name, value] : req.Headers)
    if (EqualsIgnoreCase(name, "Content-Encoding") && !value.empty()) return true;
  return false;
}

// Feeds every block of the chain through deflate; windowBits -15 is a raw
// stream, 31 a gzip stream.
bool Compress(const BufferBlock* first, int windowBits, std::vector<uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  uint8_t chunk[16384];
  bool ok = true;
  // Calls deflate until it leaves room in the chunk, which means no output is pending. 40000 bytes
  // of output take three rounds: 16384, 16384 and 7232.
  auto drain = [&](int flush) {
    int rc;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
    // Z_NO_FLUSH may hold input back for the next block; only the finishing call must reach the
    // end of the stream.
    return flush != Z_FINISH || rc == Z_STREAM_END;
  };
  for (const BufferBlock* b = first; b && ok; b = b->Next) {
    z.next_in = const_cast<Bytef*>(b->Data.data());
    z.avail_in = static_cast<uInt>(b->Bytes);
    ok = drain(Z_NO_FLUSH);
  }
  ok = ok && drain(Z_FINISH);
  deflateEnd(&z);
  return ok;
}

void FreeChain(BufferBlock* head) {
  while (head) {
    BufferBlock* next = head->Next;
    delete head;
    head = next;
  }
}

}  // namespace

// The body goes to "<target>.part" and is moved onto the target only once it
// has ended with a 2xx answer; a download that fails or is cancelled removes
// its part, and the target keeps what it held before.
void NetLibExtend::SetDownloadFile(NetLib::HttpRequestCtx& reqCtx, const std::string& filePath) {
  auto state = std::make_shared<FileState>();
  const std::string partPath = filePath + kPartSuffix;
  reqCtx.BeginCallback = [state, filePath, partPath](NetLib::HttpRequestCtx&) {
    RefuseNul(filePath, "The download file path");
    state->Close();
    state->complete = false;
    state->file = std::fopen(partPath.c_str(), "wb");
    if (!state->file) throw std::runtime_error("cannot create " + partPath);
  };
  // Each block handed over is ours to free, written or not; null ends the body.
  reqCtx.WriteCallback = [state, partPath](BufferBlock* block) {
    std::unique_ptr<BufferBlock> owned(block);
    if (!state->file) return;
    if (!owned) {
      state->complete = true;
      return;
    }
    if (std::fwrite(owned->Data.data(), 1, static_cast<size_t>(owned->Bytes), state->file) != static_cast<size_t>(owned->Bytes))
      throw std::runtime_error("cannot write " + partPath);
  };
  reqCtx.FinishCallback = [state, filePath, partPath](NetLib::HttpResponseCtx& resp) {
    if (!state->file) return;  // nothing was opened: nothing to keep or remove
    const bool written = state->Close();
    if (resp.Rcode == NetLib::ResultCode::Succeeded && state->complete) {
      if (!written)
        FailLocally(resp, "cannot write " + partPath);
      else if (std::rename(partPath.c_str(), filePath.c_str()) == 0)
        return;
      else
        FailLocally(resp, "cannot move " + partPath + " to " + filePath);
    }
    std::remove(partPath.c_str());
  };
}

void NetLibExtend::SetUploadFile(NetLib::HttpRequestCtx& reqCtx, const std::string& filePath) {
  auto state = std::make_shared<FileState>();
  reqCtx.BeginCallback = [state, filePath](NetLib::HttpRequestCtx&) {
    RefuseNul(filePath, "The upload file path");
    state->Close();
    state->count = 0;
    state->file = std::fopen(filePath.c_str(), "rb");
    if (!state->file) throw std::runtime_error("cannot open " + filePath);
  };
  reqCtx.ReadCallback = [state, filePath]() -> BufferBlock* {
    if (!state->file) return nullptr;
    auto block = std::make_unique<BufferBlock>(1024);
    size_t n = std::fread(block->Data.data(), 1, 1024, state->file);
    if (n == 0) {
      if (std::ferror(state->file)) throw std::runtime_error("cannot read " + filePath);
      return nullptr;
    }
    block->Bytes = static_cast<int32_t>(n);
    state->count += static_cast<int64_t>(n);
    state->block = std::move(block);
    return state->block.get();
  };
  reqCtx.FinishCallback = [state](NetLib::HttpResponseCtx&) {
    state->Close();
    state->count = 0;
    state->block.reset();
  };
}

bool NetLibExtend::CompressBody(NetLib::HttpRequestCtx& reqCtx, const std::string& method) {
  if (HasContentEncoding(reqCtx) || reqCtx.ContentLength == 0) return false;
  int windowBits;
  if (EqualsIgnoreCase(method, "deflate")) windowBits = -15;
  else if (EqualsIgnoreCase(method, "gzip")) windowBits = 15 + 16;
  else return false;

  // The body is detached only once compression has succeeded, so a failure
  // leaves it exactly as it was.
  std::vector<uint8_t> compressed;
  if (!Compress(reqCtx.Bodys.Head, windowBits, compressed)) return false;
  BufferBlock* detached = reqCtx.Bodys.Flush();
  reqCtx.ContentLength = 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(compressed));
  int32_t size = static_cast<int32_t>(bytes->size());
  reqCtx.AppendBody(std::move(bytes), size);
  // The name is stored as the caller spelled it, so "GZIP" stays upper case. With this header set,
  // a second CompressBody call returns false instead of compressing twice.
  reqCtx.SetHeader("Content-Encoding", method);
  FreeChain(detached);
  return true;
}

std::vector<uint8_t> NetLibExtend::GetData(const BufferBlock* first, int64_t length) {
  // A negative length gives an empty result. With length 10 and blocks of 6 and 3 bytes, 9 bytes
  // are copied and the last stays zero; with length 8 the second block gives only 2.
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(0, length)), 0);
  size_t filled = 0;
  for (const BufferBlock* b = first; b && filled < out.size(); b = b->Next) {
    size_t piece = std::min(out.size() - filled, static_cast<size_t>(std::max(0, b->Bytes)));
    std::copy_n(b->Data.begin(), piece, out.begin() + static_cast<long>(filled));
    filled += piece;
  }
  return out;
}

std::vector<uint8_t> NetLibExtend::GetBody(const NetLib::HttpRequestCtx& reqCtx) {
  return GetData(reqCtx.Bodys.Head, reqCtx.ContentLength);
}

std::vector<uint8_t> NetLibExtend::GetBody(const NetLib::HttpResponseCtx& respCtx) {
  return GetData(respCtx.Bodys.Head, respCtx.ContentLength);
}
