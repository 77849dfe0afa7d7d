// ReportCtx: the measurement record every response context carries.
// Thread: written by the request's step threads and the network thread while the
// request runs; read by the receiver after delivery (the inbox/outbox hand-offs
// order those accesses).
// Ownership: Reporter, Config and Channel are references into the DnsCache,
// owned there; the report never frees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netlib/result_code.h"

namespace NetLib {

class ChannelInfo;
class ConfigUri;
class ChannelStatistic;

class ReportCtx {
 public:
  // A verdict the receiver may put on the response; Unknown = none.
  ResultCode Rcode = ResultCode::Unknown;
  uint64_t TimeStarted = 0;
  uint64_t TimeConnected = 0;
  uint64_t TimeUploaded = 0;
  uint64_t TimeResponse = 0;
  uint64_t TimeDownloaded = 0;
  uint64_t TimeFinished = 0;
  uint64_t TimeProcessed = 0;  // the server's processing time, from a response header
  // What scripts and records read: 32-bit, held at INT32_MAX once a count
  // passes 2 GiB (never wrapped to a negative number).
  int32_t UploadBytes = 0;
  int32_t DownloadBytes = 0;
  // The same counts in full; progress and speed are computed from these.
  int64_t UploadBytesTotal = 0;
  int64_t DownloadBytesTotal = 0;
  std::string Url;
  ChannelInfo* Reporter = nullptr;
  ConfigUri* Config = nullptr;
  ChannelStatistic* Channel = nullptr;
  std::string Rtt;  // the raw processing-time header
  // The exchange failed on this side (the request was refused before it was
  // sent, or a local file or callback failed): neither its outcome nor a
  // verdict on it is counted against the host it was placed on.
  bool LocalFailure = false;

  // Count n more bytes sent or received, in both forms.
  void AddUploadBytes(int64_t n) noexcept;
  void AddDownloadBytes(int64_t n) noexcept;

  // True when both Reporter and Config are set.
  bool CheckChannel() const noexcept { return Reporter && Config; }

  // Nulls the references, Rcode = Unknown, Rtt empty (capacity kept), LocalFailure false.
  void Clear() noexcept;

  // Zeroes every time and byte count, clears LocalFailure and stores the four references.
  void Reset(std::string_view url, ChannelInfo* channelInfo, ConfigUri* config, ChannelStatistic* channel);

  // The request URL with scheme, host and port of Channel's base address (or of
  // Config's when there is no channel); Url itself when it does not parse.
  std::string GetRealUri() const;
  // The same, written over out (its storage reused).
  void AssignRealUri(std::string& out) const;
  // Channel's Host value, or empty.
  std::string GetHost() const;
};

}  // namespace NetLib
