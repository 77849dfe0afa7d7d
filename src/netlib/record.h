// The JSON text of request and restart records, written compactly (no spaces,
// keys in a fixed order, strings escaped as JSON strings).
// Thread: plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netlib/result_code.h"

namespace NetLib {

// Appends text as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
// Text with every character from U+0001 to U+001F replaced by a space.
std::string SpacedControlChars(std::string_view text);

struct RequestRecord {
  std::string Key;
  std::string Url;
  std::string Host;
  ResultCode Result = ResultCode::Unknown;
  std::string Error;
  uint64_t MessageId = 0;
  int32_t UploadBytes = 0;
  int32_t DownloadBytes = 0;
  uint64_t ResponseTime = 0;
  uint64_t ProcessTime = 0;
  int64_t ContentLength = 0;
  std::string Rtt;
};

// {"Key":…,"Url":…,"Host":…,"Result":…,"Error":…,"MessageId":n,"UploadBytes":n,
//  "DownloadBytes":n,"ResponseTime":n,"ProcessTime":n,"ContentLength":n,"RTT":…}
std::string RequestRecordJson(const RequestRecord& r);
// {"Url":…,"MessageIds":[n,…],"Reason":…}
std::string RestartRecordJson(std::string_view url, const std::vector<uint64_t>& messageIds, std::string_view reason);

}  // namespace NetLib
