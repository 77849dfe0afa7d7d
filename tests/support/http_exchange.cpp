/*
 * Drives one transfer as a chain of steps, each ending the finished operation and beginning the
 * next. step_ names the step to run and pending_ holds the handle it must end. Perform runs steps
 * in a loop until an operation is left in flight, and OnComplete re-enters it when that operation
 * completes later. A step that returns null or throws leads to Finish, which wakes Wait. The path
 * is StepSend, the upload steps if there is a body, then the download steps until a read gives 0
 * bytes.
 */
#include "support/http_exchange.h"

#include <algorithm>
#include <cctype>

namespace tembra::test {

using platform::net::AsyncOp;
using platform::net::HttpClientError;

std::string ExchangeResult::Header(std::string_view name) const {
  // The first match wins, with names compared regardless of case; a missing header and an empty
  // one both give an empty string.
  for (const auto& [key, value] : headers)
    if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); }))
      return value;
  return {};
}

HttpExchange::HttpExchange(platform::net::HttpClient& client, ExchangeRequest request)
    : request_(std::move(request)), transfer_(client.NewTransfer(request_.url)) {
  callback_ = [this](AsyncOp* op) { OnComplete(op); };
  block_.resize(request_.blockSize);
  auto& t = *transfer_;
  t.SetMethod(request_.method);
  if (!request_.host.empty()) t.SetHost(request_.host);
  if (!request_.connectAddress.empty()) t.SetConnectAddress(request_.connectAddress);
  for (const auto& [name, value] : request_.headers) t.SetHeader(name, value);
  if (request_.rangeStart >= 0) t.SetRange(request_.rangeStart, request_.rangeEnd);
  t.SetKeepAlive(request_.keepAlive);
  t.SetFollowRedirects(request_.followRedirects);
  t.SetAcceptAnyStatus(request_.acceptAnyStatus);
  size_t length = 0;
  for (const auto& b : request_.body) length += b.size();
  // Blocks of 3 and 5 bytes announce a length of 8, or -1 when chunked.
  if (length > 0) t.SetBodyLength(request_.chunked ? -1 : static_cast<int64_t>(length));
}

HttpExchange::~HttpExchange() = default;

void HttpExchange::Start() {
  step_ = &HttpExchange::StepSend;
  Perform();
}

bool HttpExchange::Wait(std::chrono::milliseconds timeout) { return done_.Wait(timeout); }

void HttpExchange::Perform() {
  for (;;) {
    // Read before the step runs, because the step passes this same handle to Begin* as its state
    // and a completion may replace pending_ before Begin* returns.
    AsyncOp* previous = pending_.load();
    AsyncOp* started = nullptr;
    try {
      started = (this->*step_)();
    } catch (const HttpClientError& e) {
      result_.errorStatus = e.Status();
      result_.error = e.what();
      result_.curlCode = e.CurlCode();
      if (const auto* response = e.Response()) {
        result_.errorHasResponse = true;
        result_.status = response->Status();
        result_.description = response->Description();
        result_.headers.assign(response->Headers().begin(), response->Headers().end());
      }
    } catch (const std::exception& e) {
      result_.errorStatus = platform::net::HttpErrorStatus::UnknownError;
      result_.error = e.what();
    }
    if (!started) break;
    // Counted before the swap: once the handle is published, another thread may be running the
    // next step and writing result_.
    if (started->CompletedSynchronously()) ++result_.synchronousSteps;
    AsyncOp* expected = previous;
    // Published: the completion continues the chain. Otherwise the operation
    // completed inside Begin* and its completion already claimed the handle.
    if (pending_.compare_exchange_strong(expected, started)) return;
  }
  Finish();
}

void HttpExchange::OnComplete(AsyncOp* op) {
  // The state is the handle that was pending when op began. If pending_ still holds it, the
  // starter has not published op yet, so storing op here makes the starter's swap fail and its
  // loop run the next step. If the starter published first, this swap fails and the chain goes on
  // from here.
  AsyncOp* expected = static_cast<AsyncOp*>(op->State());
  if (pending_.compare_exchange_strong(expected, op)) return;  // the starter continues
  Perform();
}

void HttpExchange::Finish() {
  result_.ok = result_.error.empty();
  result_.finished = true;
  pending_ = nullptr;
  // Set last, so that a woken waiter finds result_ complete.
  done_.Set();
}

AsyncOp* HttpExchange::StepSend() {
  if (!request_.body.empty()) {
    step_ = &HttpExchange::StepStartUpload;
    return transfer_->BeginGetRequestStream(callback_, Pending());
  }
  step_ = &HttpExchange::StepStartDownload;
  return transfer_->BeginGetResponse(callback_, Pending());
}

AsyncOp* HttpExchange::StepStartUpload() {
  transfer_->EndGetRequestStream(Pending());
  step_ = &HttpExchange::StepContinueUpload;
  // The block stays in request_.body, so its bytes remain valid while the write is pending.
  const std::string& b = request_.body[nextBlock_++];
  return transfer_->BeginWrite(reinterpret_cast<const uint8_t*>(b.data()), b.size(), callback_, Pending());
}

AsyncOp* HttpExchange::StepContinueUpload() {
  // step_ is left unchanged while blocks remain, so this step repeats once per write; closing the
  // stream after the last one comes before asking for the response.
  transfer_->EndWrite(Pending());
  if (nextBlock_ < request_.body.size()) {
    const std::string& b = request_.body[nextBlock_++];
    return transfer_->BeginWrite(reinterpret_cast<const uint8_t*>(b.data()), b.size(), callback_, Pending());
  }
  transfer_->CloseRequestStream();
  step_ = &HttpExchange::StepStartDownload;
  return transfer_->BeginGetResponse(callback_, Pending());
}

AsyncOp* HttpExchange::StepStartDownload() {
  const auto& response = transfer_->EndGetResponse(Pending());
  result_.status = response.Status();
  result_.description = response.Description();
  result_.headers.assign(response.Headers().begin(), response.Headers().end());
  step_ = &HttpExchange::StepContinueDownload;
  blockFill_ = 0;
  return transfer_->BeginRead(block_.data(), block_.size(), callback_, Pending());
}

AsyncOp* HttpExchange::StepContinueDownload() {
  size_t n = transfer_->EndRead(Pending());
  if (n == 0) {
    // The end of the body may leave a partly filled block, which is handed on before the null
    // return ends the chain.
    HandOnBlock();
    return nullptr;
  }
  blockFill_ += n;
  // Reads pile up until the block is full: with 1200 bytes, reads of 500 and 700 hand on one block
  // of 1200. This resets blockFill_, without which the next read would be given no room.
  if (blockFill_ == block_.size()) HandOnBlock();
  return transfer_->BeginRead(block_.data() + blockFill_, block_.size() - blockFill_, callback_, Pending());
}

void HttpExchange::HandOnBlock() {
  if (blockFill_ == 0) return;
  result_.blocks.push_back(blockFill_);
  result_.bodyBytes += blockFill_;
  if (request_.keepBody) result_.body.append(reinterpret_cast<const char*>(block_.data()), blockFill_);
  blockFill_ = 0;
}

ExchangeResult RunExchange(platform::net::HttpClient& client, ExchangeRequest request,
                           std::chrono::milliseconds timeout) {
  HttpExchange exchange(client, std::move(request));
  exchange.Start();
  exchange.Wait(timeout);
  if (!exchange.Result().finished) {
    // Stop it so its callbacks cannot outlive this frame, then wait a bounded time.
    exchange.Abort();
    exchange.Wait(std::chrono::seconds(5));
    ExchangeResult r = exchange.Result();
    // The abort may have let the chain reach Finish, so the flag is cleared to keep reporting a
    // time-out.
    r.finished = false;
    return r;
  }
  return exchange.Result();
}

}  // namespace tembra::test
