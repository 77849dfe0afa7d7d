// Failures of the HTTP client, classified by a status.
// Thread: any; errors are immutable values. An error that carries a response
// points into the transfer that produced it and is valid while that transfer
// is held.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::net {

class HttpResponse;

// What kind of failure ended a transfer. Callers treat Success and
// UnknownError as "the network itself may have changed".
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
};

const char* HttpErrorStatusName(HttpErrorStatus status);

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
