// Runs one HttpTransfer through its asynchronous steps with the same
// exactly-once step loop the network engine uses (a compare-and-swap on the
// pending handle decides whether the starter or the completion continues), and
// collects what a caller would see. Used by the platform tests and benchmarks.
// Thread: Start and Abort from any thread; the steps run wherever the transfer
// completes them. Wait blocks up to the given time. Failures are collected in
// the result, never thrown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/net/http_client.h"

namespace tembra::test {

struct ExchangeRequest {
  std::string url;
  std::string method = "GET";
  std::string host;  // SetHost when not empty
  std::string connectAddress;  // SetConnectAddress when not empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body;  // request body blocks
  bool chunked = false;           // send the body with unknown length
  int64_t rangeStart = -1, rangeEnd = -1;
  bool keepAlive = true, followRedirects = true, acceptAnyStatus = false;
  size_t blockSize = 1200;
  bool keepBody = true;  // false: only count the body bytes
};

struct ExchangeResult {
  bool finished = false;
  bool ok = false;  // no error
  platform::net::HttpErrorStatus errorStatus = platform::net::HttpErrorStatus::Success;
  std::string error;
  int curlCode = 0;
  bool errorHasResponse = false;
  int status = 0;
  std::string description;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t bodyBytes = 0;
  std::vector<size_t> blocks;  // sizes of the filled blocks handed on
  int synchronousSteps = 0;    // operations that completed inside Begin*

  std::string Header(std::string_view name) const;
};

class HttpExchange {
 public:
  HttpExchange(platform::net::HttpClient& client, ExchangeRequest request);
  ~HttpExchange();

  void Start();
  bool Wait(std::chrono::milliseconds timeout);
  void Abort() { transfer_->Abort(); }
  const ExchangeResult& Result() const { return result_; }
  platform::net::HttpTransfer& Transfer() { return *transfer_; }

 private:
  using Step = platform::net::AsyncOp* (HttpExchange::*)();
  void Perform();
  void OnComplete(platform::net::AsyncOp* op);
  void Finish();
  platform::net::AsyncOp* Pending() const { return pending_.load(); }

  platform::net::AsyncOp* StepSend();
  platform::net::AsyncOp* StepStartUpload();
  platform::net::AsyncOp* StepContinueUpload();
  platform::net::AsyncOp* StepStartDownload();
  platform::net::AsyncOp* StepContinueDownload();
  void HandOnBlock();

  ExchangeRequest request_;
  platform::net::HttpTransferPtr transfer_;
  platform::net::AsyncCallback callback_;
  std::atomic<platform::net::AsyncOp*> pending_{nullptr};
  Step step_ = nullptr;
  size_t nextBlock_ = 0;
  std::vector<uint8_t> block_;
  size_t blockFill_ = 0;
  ExchangeResult result_;
  platform::ManualResetEvent done_;
};

// Starts, waits up to `timeout` and returns the result (finished false on time-out).
ExchangeResult RunExchange(platform::net::HttpClient& client, ExchangeRequest request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tembra::test
