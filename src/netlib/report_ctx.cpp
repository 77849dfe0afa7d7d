#include "netlib/report_ctx.h"

#include "netlib/dns_cache.h"

namespace NetLib {

const char* ResultCodeName(ResultCode code) noexcept {
  switch (code) {
    case ResultCode::Succeeded: return "Succeeded";
    case ResultCode::Not2xx: return "Not2xx";
    case ResultCode::Abort: return "Abort";
    case ResultCode::Timeout: return "Timeout";
    case ResultCode::Unavailable: return "Unavailable";
    case ResultCode::Except: return "Except";
    case ResultCode::Unknown: return "Unknown";
  }
  return "Unknown";
}

namespace {
int32_t Clamp32(int64_t count) noexcept {
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}
}  // namespace

void ReportCtx::AddUploadBytes(int64_t n) noexcept {
  // The sum is kept in 64 bits and clamped afterwards, so the 32-bit copy stays at INT32_MAX
  // instead of wrapping.
  UploadBytesTotal += n;
  UploadBytes = Clamp32(UploadBytesTotal);
}

void ReportCtx::AddDownloadBytes(int64_t n) noexcept {
  DownloadBytesTotal += n;
  DownloadBytes = Clamp32(DownloadBytesTotal);
}

void ReportCtx::Clear() noexcept {
  Url.clear();
  Reporter = nullptr;
  Config = nullptr;
  Channel = nullptr;
  Rcode = ResultCode::Unknown;
  Rtt.clear();
  LocalFailure = false;
}

void ReportCtx::Reset(std::string_view url, ChannelInfo* channelInfo, ConfigUri* config, ChannelStatistic* channel) {
  TimeStarted = TimeConnected = TimeUploaded = TimeResponse = TimeDownloaded = TimeFinished = TimeProcessed = 0;
  UploadBytes = DownloadBytes = 0;
  UploadBytesTotal = DownloadBytesTotal = 0;
  LocalFailure = false;
  Url.assign(url);
  Reporter = channelInfo;
  Config = config;
  Channel = channel;
}

std::string ReportCtx::GetRealUri() const {
  std::string out;
  AssignRealUri(out);
  return out;
}

void ReportCtx::AssignRealUri(std::string& out) const {
  out.clear();
  // The channel's address wins over the config's.
  const Uri* base = Channel ? &Channel->BaseUri : Config ? &Config->BaseUri : nullptr;
  UriView url;
  if (!base || !Uri::Split(Url, url)) {
    out.assign(Url);
    return;
  }
  base->AppendBase(out);
  // Keeps host and path apart: a Rest of "?a=1" is appended as "/?a=1".
  if (url.Rest.empty() || url.Rest.front() != '/') out.push_back('/');
  out.append(url.Rest);
}

std::string ReportCtx::GetHost() const { return Channel ? Channel->Host : std::string(); }

}  // namespace NetLib
