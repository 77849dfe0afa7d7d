// ResultCode: the outcome of a request, visible to scripts.
#pragma once

#include <cstdint>

namespace NetLib {

enum class ResultCode : int32_t {
  Succeeded = 0,    // completed; for HTTP the status was 2xx
  Not2xx = 1,       // HTTP response with a status of 100 or more outside 200–299
  Abort = 2,        // aborted by the caller, a flush, shutdown or a socket restart
  Timeout = 3,      // the hard or the low-speed deadline passed
  Unavailable = 4,  // no channel within the placement budget
  Except = 5,       // the transfer failed with an error
  Unknown = 6,      // not yet decided
};

const char* ResultCodeName(ResultCode code) noexcept;

}  // namespace NetLib
