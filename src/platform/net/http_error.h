// Failures of the HTTP client, classified by a status.
// Thread: any; errors are immutable values. An error that carries a response
// points into the transfer that produced it and is valid while that transfer
// is held.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::net {

class HttpResponse;

// What kind of failure ended a transfer. Only Success and UnknownError may
// mean that the network itself changed (MayMeanNetworkChange); UnknownError is
// therefore kept for failures of the connection that fit no finer status, and
// a failure of the request's own making is a RequestFailure.
enum class HttpErrorStatus {
  Success,
  NameResolutionFailure,
  ConnectFailure,
  ReceiveFailure,
  SendFailure,
  RequestCanceled,
  ProtocolError,           // the server answered with a status outside 2xx
  ConnectionClosed,
  TrustFailure,            // the server certificate was not accepted
  SecureChannelFailure,    // TLS could not be set up
  ServerProtocolViolation, // malformed answer, undecodable body
  Timeout,
  UnknownError,
  // Not the network: a malformed URL, a bad argument or option, out of memory
  // (libcurl's answer to a response header too large), a local read or write
  // callback that refused, or a failure libcurl names that an HTTP exchange
  // does not expect.
  RequestFailure,
};

const char* HttpErrorStatusName(HttpErrorStatus status);

// The status of a transfer that libcurl ended with `curlCode` (a CURLcode).
HttpErrorStatus HttpErrorStatusForCurlCode(int curlCode);

// Whether a failure of this status may mean that the device's network changed.
inline bool MayMeanNetworkChange(HttpErrorStatus status) {
  return status == HttpErrorStatus::Success || status == HttpErrorStatus::UnknownError;
}

class HttpClientError : public std::runtime_error {
 public:
  HttpClientError(HttpErrorStatus status, const std::string& message, int curlCode = 0,
                  const HttpResponse* response = nullptr)
      : std::runtime_error(message), status_(status), curlCode_(curlCode), response_(response) {}

  HttpErrorStatus Status() const { return status_; }
  // libcurl's CURLcode for transport failures (60: certificate not accepted), else 0.
  int CurlCode() const { return curlCode_; }
  // The response for ProtocolError, else null.
  const HttpResponse* Response() const { return response_; }

 private:
  HttpErrorStatus status_;
  int curlCode_;
  const HttpResponse* response_;
};

}  // namespace platform::net
