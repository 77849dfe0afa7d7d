#include "platform/net/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/log.h"
#include "platform/settings.h"

namespace platform::net {
namespace {

// The client this thread drives, so Post can tell that a command comes from the driver itself.
thread_local const HttpClient* tl_driverOf = nullptr;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reads PEM blocks until one can't be read or the file ends, keeping the certificates found so
// far. The caller owns the X509 references; the client frees them in its destructor.
std::vector<void*> LoadCertificates(const std::string& path) {
  std::vector<void*> certs;
  if (path.empty()) return certs;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    Logger::Write(LogType::Warning, "[HttpClient] extra CA file not readable: " + path);
    return certs;
  }
  while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) certs.push_back(cert);
  std::fclose(file);
  if (certs.empty()) Logger::Write(LogType::Warning, "[HttpClient] no certificate in extra CA file: " + path);
  return certs;
}

}  // namespace

const char* HttpErrorStatusName(HttpErrorStatus status) {
  switch (status) {
    case HttpErrorStatus::Success: return "Success";
    case HttpErrorStatus::NameResolutionFailure: return "NameResolutionFailure";
    case HttpErrorStatus::ConnectFailure: return "ConnectFailure";
    case HttpErrorStatus::ReceiveFailure: return "ReceiveFailure";
    case HttpErrorStatus::SendFailure: return "SendFailure";
    case HttpErrorStatus::RequestCanceled: return "RequestCanceled";
    case HttpErrorStatus::ProtocolError: return "ProtocolError";
    case HttpErrorStatus::ConnectionClosed: return "ConnectionClosed";
    case HttpErrorStatus::TrustFailure: return "TrustFailure";
    case HttpErrorStatus::SecureChannelFailure: return "SecureChannelFailure";
    case HttpErrorStatus::ServerProtocolViolation: return "ServerProtocolViolation";
    case HttpErrorStatus::Timeout: return "Timeout";
    case HttpErrorStatus::UnknownError: return "UnknownError";
    case HttpErrorStatus::RequestFailure: return "RequestFailure";
  }
  return "UnknownError";
}

// A connection group: its own libcurl connection cache, so closing the group
// closes exactly its connections.
struct HttpClient::Group {
  std::string key;
  CURLSH* share = nullptr;
  int users = 0;
  int inMulti = 0;                    // transfers of the group in the multi handle
  std::vector<HttpTransfer*> queued;  // waiting for one of its connections, oldest first
  // Set before the members are detached, so StartQueued starts no more of them.
  bool closed = false;
};

HttpClientOptions HttpClientOptions::FromSettings(const Settings& settings) {
  HttpClientOptions options;
  options.extraCaFile = settings.GetString("HTTP_EXTRA_CA_FILE");
  return options;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  GlobalInitOnce();
  extraCas_ = LoadCertificates(options_.extraCaFile);
  multi_ = curl_multi_init();
  if (!multi_) throw std::runtime_error("curl_multi_init failed");
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options_.maxConnectionsPerServer));
  // libcurl's default idle-pool size follows the number of transfers in the
  // multi at that moment, so a burst that just ended would close most of its
  // connections; keep a fixed pool instead.
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(options_.maxIdleConnections));
  driver_ = std::thread([this] { DriverLoop(); });
}

// While the client's own thread drives, it sees stopping_ and runs StopDriving itself; after
// TakeOverDriving that thread is already joined, so the destroying thread does it. Recycled
// transfers, the multi handle and the certificates are freed only after that, when nothing drives
// any more.
HttpClient::~HttpClient() {
  {
    std::lock_guard lock(commandMutex_);
    stopping_ = true;
  }
  if (driver_.joinable()) {
    curl_multi_wakeup(multi_);
    driver_.join();
  } else {
    tl_driverOf = this;
    StopDriving();
    tl_driverOf = nullptr;
  }
  for (HttpTransfer* t : free_) delete t;
  curl_multi_cleanup(multi_);
  for (void* cert : extraCas_) X509_free(static_cast<X509*>(cert));
}

std::string HttpClient::ConnectionGroupKey(std::string_view url) {
  std::string key;
  AppendConnectionGroupKey(url, key);
  return key;
}

// With the scheme HTTPS, schemeEnd is 5 and the host part starts at 8; without a port the key ends
// in 443, or in 80 for HTTP. Scheme and host are lowercased so that different spellings of a
// server share one group and its connection limit.
bool HttpClient::AppendConnectionGroupKey(std::string_view url, std::string& key) {
  // scheme "://" host [":" port] ...; the host may be a bracketed IPv6 literal.
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  size_t hostStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", hostStart);
  std::string_view authority = url.substr(hostStart, authorityEnd == std::string_view::npos ? url.npos : authorityEnd - hostStart);
  // User info isn't part of the key; the last @ counts, as earlier ones belong to it.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  SplitAuthority(authority, host, port);
  if (host.empty() || (host.front() == '[') != (host.back() == ']')) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  size_t start = key.size();
  key.append(url.substr(0, schemeEnd));
  std::transform(key.begin() + static_cast<ptrdiff_t>(start), key.end(), key.begin() + static_cast<ptrdiff_t>(start),
                 [](unsigned char c) { return std::tolower(c); });
  std::string_view scheme = std::string_view(key).substr(start);
  // Worked out now because scheme views key's buffer, which the appends below may reallocate.
  bool https = scheme == "https";
  if (!https && scheme != "http") {
    // Restores what the caller had in key, as the scheme was already appended.
    key.resize(start);
    return false;
  }
  key.append("://");
  size_t hostAt = key.size();
  key.append(host);
  std::transform(key.begin() + static_cast<ptrdiff_t>(hostAt), key.end(), key.begin() + static_cast<ptrdiff_t>(hostAt),
                 [](unsigned char c) { return std::tolower(c); });
  key.push_back(':');
  if (port.empty()) {
    key.append(https ? "443" : "80");
  } else {
    key.append(port);
  }
  return true;
}

HttpTransferPtr HttpClient::NewTransfer(std::string_view url) {
  HttpTransfer* t = nullptr;
  {
    std::lock_guard lock(commandMutex_);
    if (!free_.empty()) {
      t = free_.back();
      free_.pop_back();
    }
  }
  if (!t) t = new HttpTransfer(*this);
  // Takes ownership before Open, so a refused URL doesn't leak the transfer.
  HttpTransferPtr owned(t);
  if (!t->Open(url)) throw std::invalid_argument("not an http or https URL: " + std::string(url));
  return owned;
}

void HttpClient::CloseConnectionGroup(std::string_view baseUrl, std::string_view reason) {
  std::string key = ConnectionGroupKey(baseUrl);
  if (!key.empty()) Post({CommandKind::CloseGroup, nullptr, std::move(key), std::string(reason)});
}

void HttpClient::CloseAllConnectionGroups(std::string_view reason) {
  Post({CommandKind::CloseAllGroups, nullptr, {}, std::string(reason)});
}

void HttpClient::Post(Command command) {
  bool external;
  {
    std::lock_guard lock(commandMutex_);
    commands_.push_back(std::move(command));
    external = static_cast<bool>(externalWake_);
  }
  // The driver looks at commands_ again before it sleeps, so its own posts need no wake-up.
  if (tl_driverOf == this) return;
  if (external)
    externalWake_();
  else
    curl_multi_wakeup(multi_);
}

void HttpClient::Recycle(HttpTransfer* t) {
  // Reset first: once it is in free_, another thread's NewTransfer may take it.
  t->ResetForReuse();
  std::lock_guard lock(commandMutex_);
  free_.push_back(t);
}

// Only queues the handle; DispatchCompletions calls it later. The owner is kept so that ReleaseNow
// can remove its entries.
void HttpClient::QueueCompletion(AsyncOp* op, HttpTransfer* owner) { completions_.emplace_back(op, owner); }

int HttpClient::OnSslContext(void*, void* sslContext, void* self) {
  auto* client = static_cast<HttpClient*>(self);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (void* cert : client->extraCas_) X509_STORE_add_cert(store, static_cast<X509*>(cert));
  return CURLE_OK;
}

// --- Driver thread ---

bool HttpClient::Drive() {
  tl_driverOf = this;
  const bool ranCommands = RunCommands();
  int running = 0;
  curl_multi_perform(multi_, &running);
  CollectFinished();
  return DispatchCompletions() || ranCommands;
}

void HttpClient::WaitForActivity(std::chrono::milliseconds timeout, int extraFd) {
  {
    std::lock_guard lock(commandMutex_);
    // A command posted after this check still ends the poll, as libcurl remembers a wake-up for
    // the next curl_multi_poll; with an external wake, extraFd does that job.
    if (!commands_.empty()) return;
  }
  curl_waitfd extra{};
  extra.fd = extraFd;
  extra.events = CURL_WAIT_POLLIN;
  curl_multi_poll(multi_, extraFd >= 0 ? &extra : nullptr, extraFd >= 0 ? 1 : 0, static_cast<int>(timeout.count()),
                  nullptr);
}

bool HttpClient::PollForActivity(int extraFd) {
  {
    std::lock_guard lock(commandMutex_);
    if (!commands_.empty()) return true;
  }
  long dueMs = -1;
  curl_multi_timeout(multi_, &dueMs);
  if (dueMs == 0) return true;
  curl_waitfd extra{};
  extra.fd = extraFd;
  extra.events = CURL_WAIT_POLLIN;
  int ready = 0;
  curl_multi_poll(multi_, extraFd >= 0 ? &extra : nullptr, extraFd >= 0 ? 1 : 0, 0, &ready);
  return ready > 0;
}

void HttpClient::Wakeup() { curl_multi_wakeup(multi_); }

bool HttpClient::HasWork() {
  if (!active_.empty()) return true;
  std::lock_guard lock(commandMutex_);
  return !commands_.empty();
}

void HttpClient::TakeOverDriving(std::function<void()> wake) {
  if (!driver_.joinable()) return;
  {
    std::lock_guard lock(commandMutex_);
    // Both are set under one lock. The old driver finishes its pass, sees the flag and leaves
    // without StopDriving, so groups and transfers stay as they are for the caller; the join makes
    // its writes visible here.
    handingOver_ = true;
    externalWake_ = std::move(wake);
  }
  curl_multi_wakeup(multi_);
  driver_.join();
  tl_driverOf = this;
}

void HttpClient::DriverLoop() {
  for (;;) {
    Drive();
    {
      std::lock_guard lock(commandMutex_);
      if (stopping_) break;
      if (handingOver_) return;
    }
    WaitForActivity(std::chrono::milliseconds(1000));
  }
  StopDriving();
}

void HttpClient::StopDriving() {
  // Shutting down: whatever is still running ends with RequestCanceled.
  RunCommands();
  // A copy, because Detach erases from active_.
  std::vector<HttpTransfer*> left = active_;
  for (HttpTransfer* t : left) {
    Detach(t);
    t->OnFailed(nullptr);
  }
  DispatchCompletions();
  // Handles what the callbacks posted, such as releases, which put transfers back into free_ for
  // the destructor to delete.
  RunCommands();
  for (auto& [key, group] : groups_) curl_share_cleanup(group->share);
  for (auto& group : closingGroups_) curl_share_cleanup(group->share);
  groups_.clear();
  closingGroups_.clear();
}

bool HttpClient::RunCommands() {
  {
    std::lock_guard lock(commandMutex_);
    running_.swap(commands_);
  }
  const bool any = !running_.empty();
  for (Command& c : running_) {
    switch (c.kind) {
      case CommandKind::Submit: Submit(c.transfer); break;
      case CommandKind::Unpause:
        if (c.transfer->inMulti_ && !c.transfer->queued_) {
          int mask = c.transfer->DesiredPauseMask();
          if (mask >= 0) curl_easy_pause(c.transfer->easy_, mask);
        }
        break;
      case CommandKind::Abort:
        Detach(c.transfer);
        c.transfer->OnFailed(nullptr);
        break;
      case CommandKind::Release: ReleaseNow(c.transfer); break;
      case CommandKind::CloseGroup: CloseGroupNow(c.key, c.reason); break;
      case CommandKind::CloseAllGroups: CloseAllGroupsNow(c.reason); break;
    }
  }
  running_.clear();
  return any;
}

void HttpClient::Submit(HttpTransfer* t) {
  {
    std::lock_guard lock(t->mutex_);
    if (t->done_ || t->aborted_) {
      // Aborted before it reached the driver.
    } else {
      t->inMulti_ = true;
    }
  }
  if (!t->inMulti_) {
    t->OnFailed(nullptr);
    return;
  }
  Group* group = GroupFor(t->groupKey_);
  ++group->users;
  t->group_ = group;
  curl_easy_setopt(t->easy_, CURLOPT_SHARE, group->share);
  active_.push_back(t);
  // With the limit at 8, ten transfers to one server put 8 in the multi and 2 in the queue; the
  // first to finish lowers inMulti to 7 and StartQueued brings it back to 8.
  if (group->inMulti < options_.maxConnectionsPerServer) {
    AddToMulti(group, t);
  } else {
    t->queued_ = true;
    group->queued.push_back(t);
  }
}

void HttpClient::AddToMulti(Group* group, HttpTransfer* t) {
  ++group->inMulti;
  curl_multi_add_handle(multi_, t->easy_);
}

void HttpClient::StartQueued(Group* group) {
  while (!group->closed && !group->queued.empty() && group->inMulti < options_.maxConnectionsPerServer) {
    HttpTransfer* next = group->queued.front();
    group->queued.erase(group->queued.begin());
    next->queued_ = false;
    AddToMulti(group, next);
  }
}

void HttpClient::Detach(HttpTransfer* t) {
  // Never submitted or already detached, so Abort and Release may come after the transfer's end.
  if (!t->group_) return;
  auto* group = static_cast<Group*>(t->group_);
  if (t->queued_) {
    t->queued_ = false;
    group->queued.erase(std::find(group->queued.begin(), group->queued.end(), t));
  } else {
    curl_multi_remove_handle(multi_, t->easy_);
    --group->inMulti;
  }
  // The share must be let go before DropGroupIfUnused, as libcurl refuses to clean up one still in
  // use.
  curl_easy_setopt(t->easy_, CURLOPT_SHARE, nullptr);
  {
    std::lock_guard lock(t->mutex_);
    t->inMulti_ = false;
  }
  active_.erase(std::find(active_.begin(), active_.end(), t));
  t->group_ = nullptr;
  --group->users;
  StartQueued(group);  // the freed place goes to the oldest waiting transfer
  // Last, because it may destroy the group.
  DropGroupIfUnused(group);
}

void HttpClient::ReleaseNow(HttpTransfer* t) {
  Detach(t);
  // Whoever released the transfer no longer expects its callbacks.
  std::erase_if(completions_, [t](const auto& c) { return c.second == t; });
  Recycle(t);
}

HttpClient::Group* HttpClient::GroupFor(const std::string& key) {
  auto& slot = groups_[key];
  if (!slot) {
    slot = std::make_unique<Group>();
    slot->key = key;
    slot->share = curl_share_init();
    curl_share_setopt(slot->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  return slot.get();
}

void HttpClient::DropGroupIfUnused(Group* group) {
  if (!group->closed || group->users > 0) return;
  curl_share_cleanup(group->share);  // closes the group's pooled connections
  std::erase_if(closingGroups_, [group](const auto& g) { return g.get() == group; });
}

void HttpClient::CloseGroupNow(const std::string& key, const std::string& reason) {
  auto it = groups_.find(key);
  if (it == groups_.end()) return;
  Group* group = it->second.get();
  group->closed = true;
  // The group object keeps its address while members still point to it; with the key gone from
  // groups_, the next Submit for that server builds a new group with new connections.
  closingGroups_.push_back(std::move(it->second));
  groups_.erase(it);
  auto error = std::make_exception_ptr(HttpClientError(
      HttpErrorStatus::ConnectionClosed, "The underlying connection was closed: " + reason));
  std::vector<HttpTransfer*> members;
  for (HttpTransfer* t : active_)
    if (t->group_ == group) members.push_back(t);
  for (HttpTransfer* t : members) {
    Detach(t);
    t->OnFailed(error);
  }
  // With members, the last Detach has already freed the group, so it mustn't be touched here.
  if (members.empty()) DropGroupIfUnused(group);
}

void HttpClient::CloseAllGroupsNow(const std::string& reason) {
  // Copied first because CloseGroupNow erases from groups_.
  std::vector<std::string> keys;
  for (const auto& [key, group] : groups_) keys.push_back(key);
  for (const std::string& key : keys) CloseGroupNow(key, reason);
}

void HttpClient::CollectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    HttpTransfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    // Copied before Detach, because removing the handle from the multi invalidates msg.
    CURLcode result = msg->data.result;
    Detach(t);
    t->OnDone(result);
  }
}

bool HttpClient::DispatchCompletions() {
  // A callback may start the next operation, which may complete and queue
  // again: run until the queue stays empty.
  const bool any = !completions_.empty();
  while (!completions_.empty()) {
    // Swapping keeps both buffers' capacity, so steady traffic allocates nothing here.
    dispatching_.swap(completions_);
    // A transfer released from inside a callback is recycled only by its
    // Release command, after this batch, so every handle here stays valid.
    for (auto& [op, owner] : dispatching_) op->Invoke();
    dispatching_.clear();
  }
  return any;
}

}  // namespace platform::net
