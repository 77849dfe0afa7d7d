// ReportCtx: the measurement record every response context carries (Part 3.8).
// Thread: written by the request's step threads and the network thread while the
// request runs; read by the receiver after delivery (the inbox/outbox hand-offs
// order those accesses).
// Ownership: Reporter, Config and Channel are references into the DnsCache
// (Part 3.5), owned there; the report never frees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netlib/result_code.h"

namespace NetLib {

class ChannelInfo;       // Part 3.5
class ConfigUri;         // Part 3.5
class ChannelStatistic;  // Part 3.5

class ReportCtx {
 public:
  // A verdict the receiver may put on the response (Part 4.1); Unknown = none.
  ResultCode Rcode = ResultCode::Unknown;
  uint64_t TimeStarted = 0;
  uint64_t TimeConnected = 0;
  uint64_t TimeUploaded = 0;
  uint64_t TimeResponse = 0;
  uint64_t TimeDownloaded = 0;
  uint64_t TimeFinished = 0;
  uint64_t TimeProcessed = 0;  // the server's processing time, from a response header
  int32_t UploadBytes = 0;
  int32_t DownloadBytes = 0;
  std::string Url;
  ChannelInfo* Reporter = nullptr;
  ConfigUri* Config = nullptr;
  ChannelStatistic* Channel = nullptr;
  std::string Rtt;  // the raw processing-time header

  // True when both Reporter and Config are set.
  bool CheckChannel() const noexcept { return Reporter && Config; }

  // Nulls the references, Rcode = Unknown, Rtt empty (capacity kept).
  void Clear() noexcept;

  // Zeroes every time and byte count and stores the four references.
  void Reset(std::string_view url, ChannelInfo* channelInfo, ConfigUri* config, ChannelStatistic* channel);

  // GetRealUri() and GetHost() need ChannelStatistic/ConfigUri and arrive with Part 3.5.
};

}  // namespace NetLib
