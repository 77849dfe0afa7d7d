/*
 * Runs one HTTP exchange as a chain of asynchronous steps on a libcurl easy handle: take the
 * request stream, write the body, get the response, read its body. The caller's thread configures
 * the transfer and begins a step; the first step that needs the network applies the options and
 * posts the transfer to the client's driver. There libcurl's callbacks parse headers, move body
 * bytes and finish the pending step. Both sides share the state under mutex_, at most one step is
 * pending at a time, and pausing either direction keeps the connection in step with a slow reader
 * or writer.
 */
#include "platform/net/http_transfer.h"
#include "platform/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/net/http_client.h"
#include "platform/net/ip_address.h"

namespace platform::net {
namespace {

using platform::EqualsIgnoreCase;

// The end also loses CR and LF, because libcurl hands over a header line with its line ending
// still attached. The result is a view into the argument.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::exception_ptr CanceledError() {
  return std::make_exception_ptr(
      HttpClientError(HttpErrorStatus::RequestCanceled, "The request was aborted: The request was canceled."));
}

bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }

// CR or LF would end the line early and let the rest reach the server as
// headers of its own; libcurl stops at NUL. Only `what` is named in the error:
// a value may be a credential.
bool HasLineBreak(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would stop in front of it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void RefuseLineBreaks(std::string_view text, std::string_view what) {
  if (HasLineBreak(text)) throw std::invalid_argument(std::string(what) + " holds a CR, LF or NUL character");
}

// tchar: the characters of a method or a header name besides letters and digits.
bool IsTokenChar(unsigned char c) {
  // Spelled out as ranges because isalnum depends on the locale and could let other bytes through.
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A method or header name that is not a token would change the request line
// ("GET X" makes four parts of it) or the header's meaning. The error names
// the first character that does not belong, never the whole text.
void RefuseNonToken(std::string_view text, std::string_view what) {
  // Goes first so that CR, LF and NUL get their own message and not the token one below.
  RefuseLineBreaks(text, what);
  if (text.empty()) throw std::invalid_argument(std::string(what) + " is empty");
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsTokenChar(c)) continue;
    char found[48];
    // Printable characters are quoted, the rest shown in hex, so the message stays readable: "GET
    // X" gives "a space at position 3", a byte 0x80 gives "byte 0x80".
    if (c == ' ') std::snprintf(found, sizeof found, "a space");
    else if (c > ' ' && c < 0x7f) std::snprintf(found, sizeof found, "'%c'", c);
    else std::snprintf(found, sizeof found, "byte 0x%02X", c);
    throw std::invalid_argument(std::string(what) + " is not an HTTP token: " + found + " at position " +
                                std::to_string(i));
  }
}

}  // namespace

// Groups the codes by what a caller can do about them. OnDone uses the result only when neither an
// abort nor an earlier error, such as a refused redirect, already explains the end.
HttpErrorStatus HttpErrorStatusForCurlCode(int curlCode) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK: return HttpErrorStatus::Success;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorStatus::NameResolutionFailure;
    case CURLE_COULDNT_CONNECT:
    case CURLE_QUIC_CONNECT_ERROR: return HttpErrorStatus::ConnectFailure;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorStatus::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION: return HttpErrorStatus::TrustFailure;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT: return HttpErrorStatus::SecureChannelFailure;
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_UPLOAD_FAILED: return HttpErrorStatus::SendFailure;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return HttpErrorStatus::ReceiveFailure;
    // The server closed the connection without sending a single byte of an answer.
    case CURLE_GOT_NOTHING: return HttpErrorStatus::ConnectionClosed;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_RANGE_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return HttpErrorStatus::ServerProtocolViolation;
    // OnUploadData produces this code when it returns CURL_READFUNC_ABORT for an aborted transfer.
    case CURLE_ABORTED_BY_CALLBACK: return HttpErrorStatus::RequestCanceled;
    // The connection itself failed in a way libcurl does not say more about.
    case CURLE_INTERFACE_FAILED:
    case CURLE_AGAIN: return HttpErrorStatus::UnknownError;
    // Everything else is of the request's or this client's own making
    // (CURLE_URL_MALFORMAT, CURLE_OUT_OF_MEMORY, CURLE_BAD_FUNCTION_ARGUMENT,
    // CURLE_UNKNOWN_OPTION, CURLE_WRITE_ERROR, ...) or foreign to HTTP: a sign
    // of nothing about the network.
    default: return HttpErrorStatus::RequestFailure;
  }
}

// --- HttpResponse ---

std::string_view HttpResponse::GetHeader(std::string_view name) const {
  // The first match wins when a header is repeated. A missing header and one with an empty value
  // both give an empty view.
  for (const auto& [key, value] : Headers())
    if (EqualsIgnoreCase(key, name)) return value;
  return {};
}

void HttpResponse::Clear() {
  status_ = 0;
  description_.clear();
  headerCount_ = 0;
  // -1 means the length is unknown, which differs from a declared length of 0.
  contentLength_ = -1;
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
  // Entries past headerCount_ are left from earlier responses; overwriting them reuses their
  // string buffers, so the vector grows only when a response has more headers than any before it.
  if (headerCount_ == headers_.size()) headers_.emplace_back();
  auto& [key, text] = headers_[headerCount_++];
  key.assign(name);
  text.assign(value);
}

// --- Construction and reuse ---

HttpTransfer::HttpTransfer(HttpClient& client) : client_(client), easy_(curl_easy_init()) {
  if (!easy_) throw std::runtime_error("curl_easy_init failed");
}

HttpTransfer::~HttpTransfer() {
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
  curl_slist_free_all(static_cast<curl_slist*>(connectToList_));
  curl_easy_cleanup(easy_);
}

bool HttpTransfer::Open(std::string_view url) {
  // libcurl takes the URL as a C string: the part after a NUL would be dropped unseen.
  if (url.find('\0') != std::string_view::npos) throw std::invalid_argument("The URL holds a NUL character");
  // AppendConnectionGroupKey appends, so the old key has to go first. When the URL is refused the
  // key stays empty and url_ keeps its former value.
  groupKey_.clear();
  if (!HttpClient::AppendConnectionGroupKey(url, groupKey_)) return false;
  url_.assign(url);
  return true;
}

void HttpTransfer::ResetForReuse() {
  // The handle is reset before the lists are freed because libcurl keeps pointers to them and does
  // not copy them. The reset drops the options but leaves the handle itself usable.
  curl_easy_reset(easy_);
  curl_slist_free_all(static_cast<curl_slist*>(headerList_));
  curl_slist_free_all(static_cast<curl_slist*>(connectToList_));
  headerList_ = connectToList_ = nullptr;
  // ErrorForCurlCode appends whatever text stands here, so a message from the previous use would
  // otherwise turn up in a new error.
  errorBuffer_[0] = '\0';
  url_.clear();
  groupKey_.clear();
  method_ = "GET";
  host_.clear();
  connectIp_.clear();
  headerCount_ = 0;
  rangeStart_ = rangeEnd_ = -1;
  connectTimeout_ = std::chrono::milliseconds{0};
  bodyLength_ = 0;
  keepAlive_ = followRedirects_ = true;
  acceptAnyStatus_ = hasAcceptEncoding_ = hasExpect_ = false;
  ops_.Reset();
  pending_ = nullptr;
  pendingKind_ = OpKind::None;
  submitted_ = inMulti_ = done_ = aborted_ = false;
  doneError_ = nullptr;
  streamReady_ = bodyClosed_ = sendPaused_ = writePending_ = false;
  writeData_ = nullptr;
  writeSize_ = writeOffset_ = 0;
  response_.Clear();
  headersComplete_ = sawLocation_ = redirectRefused_ = false;
  // Points at the string that libcurl is given as its URL; ApplyOptions moves it to curlUrl_ when
  // the host is replaced.
  sentUrl_ = &url_;
  received_.clear();
  receivedOffset_ = 0;
  recvPaused_ = false;
  readBuffer_ = nullptr;
  readCapacity_ = 0;
  uploaded_ = 0;
  downloaded_ = 0;
  group_ = nullptr;
}

void HttpTransferRelease::operator()(HttpTransfer* transfer) const {
  // Deletes nothing. The driver may still be using the handle, so giving the transfer back is a
  // command to it like any other and is ordered after those posted earlier.
  transfer->client_.Post({HttpClient::CommandKind::Release, transfer, {}, {}});
}

// --- Configuration ---

void HttpTransfer::SetMethod(std::string_view method) {
  RefuseNonToken(method, "The request method");
  method_.assign(method);
}

void HttpTransfer::SetHost(std::string_view authority) {
  RefuseLineBreaks(authority, "The Host value");
  host_.assign(authority);
}

void HttpTransfer::SetConnectAddress(std::string_view ip) {
  // An IPv6 address must come in brackets: "[::1]" is accepted and "::1" refused, because the
  // address goes into a CONNECT_TO entry whose parts are separated by colons.
  const bool bracketed = ip.size() > 2 && ip.front() == '[' && ip.back() == ']';
  if (!IpAddress::Parse(bracketed ? ip.substr(1, ip.size() - 2) : ip) || (!bracketed && ip.find(':') != ip.npos))
    throw std::invalid_argument("Not an IP address to connect to: " + std::string(ip));
  connectIp_.assign(ip);
}

void HttpTransfer::SetHeader(std::string_view name, std::string_view value) {
  RefuseNonToken(name, "A header name");
  // The message is made only when it is needed: a warm request allocates nothing here.
  if (HasLineBreak(value)) RefuseLineBreaks(value, "The value of header " + std::string(name));
  // These two flags stop ApplyOptions from adding the lines that suppress libcurl's own versions
  // of the headers.
  if (EqualsIgnoreCase(name, "Accept-Encoding")) hasAcceptEncoding_ = true;
  if (EqualsIgnoreCase(name, "Expect")) hasExpect_ = true;
  // Lines past headerCount_ keep their buffers for the next use of this transfer.
  if (headerCount_ == headerLines_.size()) headerLines_.emplace_back();
  // A second call with the same name adds a second line and does not replace the first.
  std::string& line = headerLines_[headerCount_++];
  line.assign(name);
  // libcurl sends "Name;" as a header without a value; "Name:" would remove it.
  if (value.empty()) {
    line += ";";
  } else {
    line += ": ";
    line += value;
  }
}

void HttpTransfer::SetRange(int64_t start, int64_t end) {
  rangeStart_ = start;
  rangeEnd_ = end;
}

void HttpTransfer::SetKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
void HttpTransfer::SetFollowRedirects(bool follow) { followRedirects_ = follow; }
void HttpTransfer::SetAcceptAnyStatus(bool accept) { acceptAnyStatus_ = accept; }
void HttpTransfer::SetBodyLength(int64_t length) { bodyLength_ = length; }

namespace {

// The parts of "scheme://[user@]host[:port]rest" (rest starts at the path).
struct UrlParts {
  // userinfo includes its trailing '@' and an IPv6 host its brackets, so the parts can be joined
  // again as they are. The views point into the URL that was split.
  std::string_view scheme, userinfo, host, port, rest;
};

bool SplitUrl(std::string_view url, UrlParts& parts) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  parts.scheme = url.substr(0, schemeEnd);
  size_t hostStart = schemeEnd + 3;
  // With no path, query or fragment the search gives npos, and min turns that into the end of the
  // URL.
  size_t authorityEnd = std::min(url.size(), url.find_first_of("/?#", hostStart));
  std::string_view authority = url.substr(hostStart, authorityEnd - hostStart);
  parts.rest = url.substr(authorityEnd);
  parts.userinfo = {};
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
  }
  SplitAuthority(authority, parts.host, parts.port);
  return !parts.host.empty();
}

}  // namespace

void SplitAuthority(std::string_view authority, std::string_view& host, std::string_view& port) {
  host = authority;
  port = {};
  size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  // A colon counts as the port separator only after the closing bracket: "[::1]:8080" has port
  // "8080", while in "[::1]" the last colon belongs to the address and the port stays empty.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
}

bool HttpTransfer::ComposeCurlUrl() {
  UrlParts url;
  std::string_view name, port;
  SplitAuthority(host_, name, port);
  if (!SplitUrl(url_, url) || name.empty() || EqualsIgnoreCase(name, url.host)) return false;
  std::string_view defaultPort = EqualsIgnoreCase(url.scheme, "https") ? "443" : "80";
  // The URL names the service, so the Host header, the TLS server name and
  // the certificate check all use it; CONNECT_TO sends the connection to the
  // URL's own address.
  curlUrl_.clear();
  curlUrl_.append(url.scheme).append("://").append(url.userinfo).append(name);
  if (!port.empty()) curlUrl_.append(":").append(port);
  curlUrl_.append(url.rest);
  connectTo_.clear();
  connectTo_.append(name).append(":").append(port.empty() ? defaultPort : port).append(":");
  connectTo_.append(url.host).append(":").append(url.port.empty() ? defaultPort : url.port);
  return true;
}

bool HttpTransfer::ComposeConnectTo() {
  UrlParts url;
  if (!SplitUrl(url_, url)) return false;
  std::string_view port = url.port.empty() ? (EqualsIgnoreCase(url.scheme, "https") ? "443" : "80") : url.port;
  connectTo_.clear();
  connectTo_.append(url.host).append(":").append(port).append(":").append(connectIp_).append(":").append(port);
  return true;
}

// Runs on the thread that begins the first network step, before the Submit command is posted; from
// then on the handle belongs to the driver. The strings, lists and buffers handed over by pointer
// are members, so they last as long as the transfer runs.
void HttpTransfer::ApplyOptions() {
  CURL* e = easy_;
  // A chosen connect address takes precedence; host_ plays no part in the URL then.
  if (!connectIp_.empty() && ComposeConnectTo()) {
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
    connectToList_ = curl_slist_append(nullptr, connectTo_.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectToList_);
  } else if (!host_.empty() && ComposeCurlUrl()) {
    curl_easy_setopt(e, CURLOPT_URL, curlUrl_.c_str());
    sentUrl_ = &curlUrl_;
    connectToList_ = curl_slist_append(nullptr, connectTo_.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectToList_);
  } else {
    curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  }
  const HttpClientOptions& o = client_.Options();
  // Lets code that gets only the easy handle back from libcurl find the transfer it belongs to.
  curl_easy_setopt(e, CURLOPT_PRIVATE, this);
  // Without this libcurl may use signals for timeouts, which a program with several threads cannot
  // have.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
  // libcurl counts in whole seconds: 100000 ms becomes 100, and a lifetime under 1000 ms is raised
  // to 1.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(std::max<int64_t>(1, o.idleLifetime.count() / 1000)));
  // The transfer's own timeout wins over the client's; when both are 0 the option is not set and
  // libcurl's default applies.
  const auto connectTimeout = connectTimeout_.count() > 0 ? connectTimeout_ : o.connectTimeout;
  if (connectTimeout.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(o.maxRedirects));
  // Decode gzip and deflate bodies whenever the server labels them so; the
  // Accept-Encoding header itself is only sent when the caller set one.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  if (!client_.extraCas_.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &HttpClient::OnSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &client_);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  // Start 0 and end 99 give "0-99"; start 500 with a negative end gives "500-", the rest of the
  // resource. A negative start sends no range.
  if (rangeStart_ >= 0) {
    char range[48];
    if (rangeEnd_ >= 0) {
      std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(rangeStart_), static_cast<long long>(rangeEnd_));
    } else {
      std::snprintf(range, sizeof range, "%lld-", static_cast<long long>(rangeStart_));
    }
    curl_easy_setopt(e, CURLOPT_RANGE, range);  // libcurl copies it
  }

  // A body of either kind goes through libcurl's POST machinery, which pulls the bytes from
  // OnUploadData. A negative bodyLength_ is passed as -1, size not known in advance. CUSTOMREQUEST
  // then changes only the method word, for example to PUT.
  if (bodyLength_ != 0) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpTransfer::OnUploadData);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength_ > 0 ? bodyLength_ : -1));
    if (method_ != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
  } else if (method_ == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method_ == "HEAD") {
    // HEAD needs NOBODY: as a mere custom method word, libcurl would wait for the body that
    // Content-Length announces and that never comes.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method_ == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  curl_slist* headers = nullptr;
  for (size_t i = 0; i < headerCount_; ++i) headers = curl_slist_append(headers, headerLines_[i].c_str());
  // A name with a bare colon removes a header libcurl would add by itself: Accept-Encoding because
  // of the option above, and Expect because "Expect: 100-continue" makes an upload wait for an
  // interim answer.
  if (!hasAcceptEncoding_) headers = curl_slist_append(headers, "Accept-Encoding:");
  if (!hasExpect_) headers = curl_slist_append(headers, "Expect:");
  if (!keepAlive_) {
    // Closes the connection on this side after the transfer; the header asks the server to do the
    // same.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    headers = curl_slist_append(headers, "Connection: close");
  }
  // libcurl does not copy the list, so it is kept until ResetForReuse or the destructor frees it.
  headerList_ = headers;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
}

// --- Asynchronous steps ---

AsyncOp* HttpTransfer::BeginOp(OpKind kind, const AsyncCallback& callback, void* state) {
  // Starts a step and either finishes it here, when its result is already known, or leaves it
  // pending for the driver's events. Each Begin method ends up here.
  std::unique_lock lock(mutex_);
  if (pending_) throw std::logic_error("HttpTransfer: an operation is already pending");
  AsyncOp* op = ops_.Next();
  op->Start(callback, state);
  pending_ = op;
  pendingKind_ = kind;
  // Whichever of the two steps comes first sends the transfer off. The flag is set under the lock,
  // so the transfer is submitted once.
  bool submit = !submitted_ && (kind == OpKind::RequestStream || kind == OpKind::Response);
  if (submit) submitted_ = true;
  bool finished = TryFinishPendingLocked();
  // The lock is released before the callback runs, because the callback may begin the next step,
  // which takes mutex_ again.
  lock.unlock();
  // A transfer aborted before its first step is finished already, so it never reaches the driver.
  if (submit && !finished) {
    ApplyOptions();
    client_.Post({HttpClient::CommandKind::Submit, this, {}, {}});
  }
  if (finished) {
    op->MarkSynchronous();
    op->Invoke();
  }
  return op;
}

// Gives the pending step its result if the state allows one, and clears it. True means that the
// caller now has to deliver the completion: BeginOp calls it directly, CompletePendingAsyncLocked
// queues it. Needs mutex_ held.
bool HttpTransfer::TryFinishPendingLocked() {
  AsyncOp* op = pending_;
  if (!op) return false;
  if (aborted_) {
    op->Fail(doneError_ ? doneError_ : CanceledError());
  } else {
    switch (pendingKind_) {
      case OpKind::RequestStream:
        if (streamReady_) op->Succeed();
        else if (done_) op->Fail(doneError_ ? doneError_ : std::make_exception_ptr(HttpClientError(
                                     HttpErrorStatus::SendFailure, "The connection ended before the request body was sent.")));
        break;
      case OpKind::Write:
        // A write of size 0 never sets writePending_ and so succeeds at once.
        if (done_ && doneError_) op->Fail(doneError_);
        else if (!writePending_ || done_) op->Succeed(writeSize_);
        break;
      case OpKind::Response:
        // Complete headers count even when the transfer has since failed; the caller gets the
        // response, and the failure shows up in a later read.
        if (headersComplete_) {
          if (IsSuccessStatus(response_.Status()) || acceptAnyStatus_) {
            op->Succeed();
          } else {
            // For status 404 the message reads "The remote server returned an error: (404) Not
            // Found."
            std::string message = "The remote server returned an error: (" + std::to_string(response_.Status()) + ") " +
                                  response_.Description() + ".";
            op->Fail(std::make_exception_ptr(
                HttpClientError(HttpErrorStatus::ProtocolError, message, 0, &response_)));
          }
        } else if (done_) {
          op->Fail(doneError_ ? doneError_ : std::make_exception_ptr(HttpClientError(
                                   HttpErrorStatus::ServerProtocolViolation, "The server sent no response.")));
        }
        break;
      case OpKind::Read:
        // Buffered bytes go out before an error is reported, so the reader gets what arrived
        // before the connection broke. Once the buffer is empty and the transfer has ended well, 0
        // bytes mark the end of the body.
        if (receivedOffset_ < received_.size()) op->Succeed(TakeBufferedLocked(readBuffer_, readCapacity_));
        else if (done_ && doneError_) op->Fail(doneError_);
        else if (done_) op->Succeed(0);
        break;
      case OpKind::None: break;
    }
  }
  if (!op->Done()) return false;
  pending_ = nullptr;
  pendingKind_ = OpKind::None;
  readBuffer_ = nullptr;
  return true;
}

void HttpTransfer::CompletePendingAsyncLocked() {
  // Kept in a local because TryFinishPendingLocked clears pending_. The completion is queued, not
  // called, since mutex_ is held here, often inside a libcurl callback.
  AsyncOp* op = pending_;
  if (TryFinishPendingLocked()) client_.QueueCompletion(op, this);
}

AsyncOp* HttpTransfer::BeginGetRequestStream(const AsyncCallback& callback, void* state) {
  // Without a declared body OnUploadData is not installed, and nothing would ever complete this
  // step.
  if (bodyLength_ == 0) throw std::logic_error("HttpTransfer: no request body was declared");
  return BeginOp(OpKind::RequestStream, callback, state);
}

void HttpTransfer::EndGetRequestStream(AsyncOp* op) { EndOp(op); }

AsyncOp* HttpTransfer::BeginWrite(const uint8_t* data, size_t size, const AsyncCallback& callback, void* state) {
  {
    std::lock_guard lock(mutex_);
    if (!streamReady_) throw std::logic_error("HttpTransfer: write before the request stream was taken");
    // The bytes are not copied: `data` must stay valid until the step completes. The driver may
    // take them as soon as the lock is released, even before BeginOp runs, which then finds the
    // write done and completes it at once.
    writeData_ = data;
    writeSize_ = size;
    writeOffset_ = 0;
    writePending_ = size > 0;
    if (writePending_ && sendPaused_) RequestUnpauseLocked();
  }
  return BeginOp(OpKind::Write, callback, state);
}

void HttpTransfer::EndWrite(AsyncOp* op) { EndOp(op); }

void HttpTransfer::CloseRequestStream() {
  std::lock_guard lock(mutex_);
  // Tells OnUploadData to report the end of the body. A paused upload has to be resumed for that,
  // or libcurl would never ask again.
  bodyClosed_ = true;
  if (sendPaused_) RequestUnpauseLocked();
}

AsyncOp* HttpTransfer::BeginGetResponse(const AsyncCallback& callback, void* state) {
  return BeginOp(OpKind::Response, callback, state);
}

const HttpResponse& HttpTransfer::EndGetResponse(AsyncOp* op) {
  EndOp(op);
  return response_;
}

AsyncOp* HttpTransfer::BeginRead(uint8_t* buffer, size_t capacity, const AsyncCallback& callback, void* state) {
  {
    std::lock_guard lock(mutex_);
    // Reading is allowed after a failure or an abort so that the step itself can report the error.
    if (!headersComplete_ && !done_ && !aborted_) throw std::logic_error("HttpTransfer: read before the response");
    // A read of 0 bytes means the end of the body, so an empty buffer would make the two look
    // alike.
    if (capacity == 0) throw std::logic_error("HttpTransfer: read into an empty buffer");
    readBuffer_ = buffer;
    readCapacity_ = capacity;
  }
  return BeginOp(OpKind::Read, callback, state);
}

size_t HttpTransfer::EndRead(AsyncOp* op) { return EndOp(op); }

size_t HttpTransfer::ReadBuffered(uint8_t* buffer, size_t capacity) {
  std::lock_guard lock(mutex_);
  if (pending_) throw std::logic_error("HttpTransfer: an operation is already pending");
  // 0 means only that nothing can be taken now: the buffer may be empty for the moment, the body
  // at its end or the transfer aborted. BeginRead tells these apart.
  if (aborted_ || capacity == 0 || receivedOffset_ == received_.size()) return 0;
  return TakeBufferedLocked(buffer, capacity);
}

size_t HttpTransfer::ReadBuffered(BufferSink& sink) {
  std::lock_guard lock(mutex_);
  if (pending_) throw std::logic_error("HttpTransfer: an operation is already pending");
  size_t total = 0;
  // Fills one piece of room after another: 10000 buffered bytes and pieces of 4096 give 4096, 4096
  // and 1808. The sink is called with mutex_ held, so it must not call back into this transfer.
  while (!aborted_ && receivedOffset_ < received_.size()) {
    const std::span<uint8_t> room = sink.Room();
    if (room.empty()) break;
    const size_t n = TakeBufferedLocked(room.data(), room.size());
    total += n;
    sink.Filled(n);
  }
  return total;
}

size_t HttpTransfer::EndOp(AsyncOp* op) {
  std::lock_guard lock(mutex_);
  // Results are handed out only for a finished step of this transfer.
  if (!ops_.Owns(op) || !op->Done()) throw std::logic_error("HttpTransfer: End without a completed operation");
  op->Check();
  return op->Bytes();
}

void HttpTransfer::Abort() {
  std::lock_guard lock(mutex_);
  if (done_ || aborted_) return;
  // Only marks the transfer; a pending step is completed by the driver in OnDone or OnFailed. If
  // nothing was submitted yet no command is posted, and the next Begin call fails at once with
  // RequestCanceled.
  aborted_ = true;
  if (submitted_) client_.Post({HttpClient::CommandKind::Abort, this, {}, {}});
}

HttpTransferProgress HttpTransfer::Progress() const {
  // Read without the lock, so the two numbers may stem from slightly different moments.
  return {uploaded_.load(std::memory_order_relaxed), downloaded_.load(std::memory_order_relaxed)};
}

size_t HttpTransfer::TakeBufferedLocked(uint8_t* buffer, size_t capacity) {
  size_t n = std::min(capacity, received_.size() - receivedOffset_);
  std::memcpy(buffer, received_.data() + receivedOffset_, n);
  receivedOffset_ += n;
  if (receivedOffset_ == received_.size()) {
    received_.clear();
    receivedOffset_ = 0;
  }
  // Resumes below half the limit, not just under it, so the connection does not stop and start for
  // each small read: with 65536 bytes it pauses at 65536 and resumes below 32768. recvPaused_
  // stays set until the driver handles the command in DesiredPauseMask.
  if (recvPaused_ && received_.size() - receivedOffset_ < client_.Options().receiveBufferLimit / 2) RequestUnpauseLocked();
  return n;
}

void HttpTransfer::RequestUnpauseLocked() {
  // Posted instead of done here because a paused transfer must be resumed by the driving thread.
  if (inMulti_ || submitted_) client_.Post({HttpClient::CommandKind::Unpause, this, {}, {}});
}

// --- Driver-thread events ---

std::exception_ptr HttpTransfer::ErrorForCurlCode(int code) const {
  auto curlCode = static_cast<CURLcode>(code);
  std::string message = curl_easy_strerror(curlCode);
  // libcurl's detail text is added only when it says more than the general message for the code.
  if (errorBuffer_[0] != '\0' && message != errorBuffer_) message += std::string(": ") + errorBuffer_;
  return std::make_exception_ptr(HttpClientError(HttpErrorStatusForCurlCode(code), message, code));
}

void HttpTransfer::OnDone(int curlCode) {
  std::lock_guard lock(mutex_);
  done_ = true;
  // An abort wins over libcurl's code, since the callbacks end an aborted transfer with a write or
  // callback error of their own. Likewise an error set earlier, by a refused redirect, is kept
  // over the general one.
  if (aborted_) doneError_ = CanceledError();
  else if (curlCode != CURLE_OK && !doneError_) doneError_ = ErrorForCurlCode(curlCode);
  CompletePendingAsyncLocked();
}

void HttpTransfer::OnFailed(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  // The first outcome stands: a transfer that has already ended keeps its result. A null error is
  // reported as a cancellation.
  if (done_) return;
  done_ = true;
  doneError_ = aborted_ || !error ? CanceledError() : std::move(error);
  CompletePendingAsyncLocked();
}

// The mask for curl_easy_pause, or -1 when nothing changes, as after a second Unpause command. The
// call sets both directions at once, so a direction still paused must stay in the mask: if the
// reader has caught up while the upload waits for data, the result is CURLPAUSE_SEND.
int HttpTransfer::DesiredPauseMask() {
  std::lock_guard lock(mutex_);
  bool changed = false;
  if (recvPaused_ && received_.size() - receivedOffset_ < client_.Options().receiveBufferLimit / 2) {
    recvPaused_ = false;
    changed = true;
  }
  // An abort also resumes sending, so that OnUploadData is called again and can end the transfer.
  if (sendPaused_ && (writePending_ || bodyClosed_ || aborted_)) {
    sendPaused_ = false;
    changed = true;
  }
  if (!changed) return -1;
  return (recvPaused_ ? CURLPAUSE_RECV : 0) | (sendPaused_ ? CURLPAUSE_SEND : 0);
}

size_t HttpTransfer::OnHeaderLine(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  std::lock_guard lock(t->mutex_);
  t->ParseHeaderLine(std::string_view(data, size * count));
  if (!t->redirectRefused_) return size * count;
  // Ends the transfer before libcurl follows; the error set below stands.
  return 0;
}

bool HttpTransfer::RedirectNeedsLookup(std::string_view location) const {
  UrlParts target, sent;
  if (location.starts_with("//")) {  // scheme-relative
    if (!SplitUrl(*sentUrl_, sent)) return false;
    const std::string absolute = std::string(sent.scheme) + ":" + std::string(location);
    return RedirectNeedsLookup(absolute);
  }
  if (location.find("://") == std::string_view::npos) return false;  // same host and port
  if (!SplitUrl(location, target) || !SplitUrl(*sentUrl_, sent)) return false;
  std::string_view host = target.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (IpAddress::Parse(host)) return false;
  auto portOf = [](const UrlParts& u) {
    return u.port.empty() ? std::string_view(EqualsIgnoreCase(u.scheme, "https") ? "443" : "80") : u.port;
  };
  return !EqualsIgnoreCase(target.host, sent.host) || portOf(target) != portOf(sent);
}

void HttpTransfer::ParseHeaderLine(std::string_view line) {
  if (headersComplete_) return;  // trailers of a chunked body
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new answer, so headers of an interim answer or a followed redirect
    // do not mix with those of the final one.
    response_.Clear();
    sawLocation_ = false;
    // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found": the number gives 404, and the text
    // after it the description. A line without a space leaves the rest empty and the status 0.
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ')));
    rest = Trim(rest);
    int status = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    response_.status_ = ec == std::errc() ? status : 0;
    response_.description_ = Trim(std::string_view(end, rest.data() + rest.size() - end));
    return;
  }
  std::string_view trimmed = Trim(line);
  // The blank line ends a header block; here it is decided whether that block is the response the
  // caller waits for.
  if (trimmed.empty()) {
    int status = response_.Status();
    // Interim (1xx) answers and redirects libcurl is about to follow are not the response.
    if (status >= 100 && status < 200) return;
    // A 3xx answer without Location, such as 304, is not followed and therefore counts as the
    // response.
    if (followRedirects_ && status >= 300 && status < 400 && sawLocation_) return;
    headersComplete_ = true;
    CompletePendingAsyncLocked();
    return;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = Trim(trimmed.substr(0, colon));
  std::string_view value = Trim(trimmed.substr(colon + 1));
  if (EqualsIgnoreCase(name, "Location")) {
    sawLocation_ = true;
    const int status = response_.Status();
    if (!client_.Options().lookUpNames && followRedirects_ && status >= 300 && status < 400 &&
        RedirectNeedsLookup(value)) {
      // Makes OnHeaderLine return 0, which ends the transfer with a write error; OnDone keeps the
      // specific error set here.
      redirectRefused_ = true;
      doneError_ = std::make_exception_ptr(HttpClientError(
          HttpErrorStatus::RequestFailure,
          "Redirect refused: " + std::string(value) + " names a host this client was given no address for"));
      return;
    }
  }
  if (EqualsIgnoreCase(name, "Content-Length")) {
    int64_t length = -1;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    response_.contentLength_ = ec == std::errc() ? length : -1;
  }
  response_.AddHeader(name, value);
}

size_t HttpTransfer::OnBodyData(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  size_t n = size * count;
  std::lock_guard lock(t->mutex_);
  if (t->aborted_) return 0;  // libcurl ends the transfer with a write error
  size_t used = 0;
  // A read is pending only while received_ is empty, since BeginRead would otherwise have finished
  // at once. Copying straight into the caller's buffer therefore keeps the byte order; what does
  // not fit goes into received_ below.
  if (t->pendingKind_ == OpKind::Read) {
    used = std::min(n, t->readCapacity_);
    std::memcpy(t->readBuffer_, data, used);
    t->pending_->Succeed(used);
    AsyncOp* op = t->pending_;
    t->pending_ = nullptr;
    t->pendingKind_ = OpKind::None;
    t->readBuffer_ = nullptr;
    t->client_.QueueCompletion(op, t);
  } else if (t->received_.size() - t->receivedOffset_ >= t->client_.Options().receiveBufferLimit) {
    // Nobody is reading: stop the connection until the reader catches up.
    t->recvPaused_ = true;
    // libcurl keeps this chunk and delivers it again after the resume, so it is neither stored nor
    // counted now. The limit is checked before storing: with 65535 bytes held, a chunk of 16384 is
    // still accepted whole.
    return CURL_WRITEFUNC_PAUSE;
  }
  // Drops the consumed front once it is more than half of the buffer: with 40000 of 60000 bytes
  // read, 20000 are moved. Fewer bytes are moved than were consumed, so the cost stays low.
  if (t->receivedOffset_ > 0 && t->receivedOffset_ * 2 > t->received_.size()) {
    t->received_.erase(t->received_.begin(), t->received_.begin() + static_cast<ptrdiff_t>(t->receivedOffset_));
    t->receivedOffset_ = 0;
  }
  // As bytes, not chars: the copy is then one memmove instead of a loop over each byte.
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  t->received_.insert(t->received_.end(), bytes + used, bytes + n);
  t->downloaded_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  return n;
}

size_t HttpTransfer::OnUploadData(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<HttpTransfer*>(self);
  size_t capacity = size * count;
  std::lock_guard lock(t->mutex_);
  if (t->aborted_) return CURL_READFUNC_ABORT;
  // libcurl asking for body bytes for the first time is the sign that the request stream is ready;
  // this completes BeginGetRequestStream.
  if (!t->streamReady_) {
    t->streamReady_ = true;
    t->CompletePendingAsyncLocked();
  }
  if (t->writePending_) {
    size_t n = std::min(capacity, t->writeSize_ - t->writeOffset_);
    std::memcpy(data, t->writeData_ + t->writeOffset_, n);
    t->writeOffset_ += n;
    t->uploaded_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    // The write completes when libcurl has copied its last byte, which may take several calls;
    // from then on the caller may reuse its buffer.
    if (t->writeOffset_ == t->writeSize_) {
      t->writePending_ = false;
      t->CompletePendingAsyncLocked();
    }
    return n;
  }
  // 0 tells libcurl that the body has ended. It comes after the check for a pending write, so
  // bytes handed over before the close are still sent.
  if (t->bodyClosed_) return 0;
  // Nothing to send yet: the upload rests until BeginWrite, CloseRequestStream or an abort has it
  // resumed.
  t->sendPaused_ = true;
  return CURL_READFUNC_PAUSE;
}

}  // namespace platform::net
