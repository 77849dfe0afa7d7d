// The HTTP/1.1 client over libcurl's multi interface. One driver thread owns
// every libcurl handle: it moves bytes, parses responses and runs the
// transfers' completion callbacks (see http_transfer.h). One thread because
// libcurl handles may only be used by one thread at a time and a paused
// transfer must be resumed by the thread driving it; a game client's few
// dozen connections keep one thread far from busy, with no lock around libcurl.
// The driver is the client's own thread until an owner's thread takes over
// (TakeOverDriving) and from then on calls Drive and WaitForActivity in its
// own loop: a thread that already sleeps waiting for work then needs no
// second thread woken for every step of a transfer.
//
// Threads: every member may be called from any thread, except Drive and
// WaitForActivity (the thread that took over; one thread at a time). The
// destructor stops the driver (once taken over: drives the last steps on the
// destroying thread); release every transfer before destroying the client.
// Connections are pooled per connection group: the scheme, host and port of a
// transfer's URL (for a transfer sent to a chosen IP, the IP's base address).
// At most `maxConnectionsPerServer` connections per group; more transfers wait
// for a free one in the group's queue and start in order of arrival (libcurl's
// own waiting list lets a newcomer take a freed connection first). Certificates are checked against the system roots plus the
// optional extra CA file; a bad extra CA file is logged and ignored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/http_transfer.h"

namespace platform {
class Settings;
}

namespace platform::net {

struct HttpClientOptions {
  int maxConnectionsPerServer = 8;
  // Idle connections kept for reuse over all servers.
  int maxIdleConnections = 256;
  // Pooled connections unused for this long are closed, not reused.
  std::chrono::milliseconds idleLifetime{100000};
  // PEM file of extra trusted CA certificates, in addition to the system roots.
  std::string extraCaFile;
  std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
  int maxRedirects = 10;
  // Received body bytes kept per transfer before reading pauses the connection.
  size_t receiveBufferLimit = 64 * 1024;
  // False: libcurl never looks a name up (its threaded lookup makes the
  // removal of a transfer wait for it, on the driving thread). Transfers are
  // then sent to IP literals or given their address (SetHost,
  // SetConnectAddress), and a redirect to any other host name and port fails
  // with RequestFailure instead of being followed.
  bool lookUpNames = true;

  // Reads "HTTP_EXTRA_CA_FILE" (a path; empty or absent means none).
  static HttpClientOptions FromSettings(const Settings& settings);
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A transfer for an http:// or https:// URL; throws std::invalid_argument
  // otherwise, and for a URL holding a NUL (libcurl would cut it there).
  HttpTransferPtr NewTransfer(std::string_view url);

  // Closes the connection group of `baseUrl` (scheme, host and port count;
  // the path is ignored): idle connections are closed, and transfers running
  // in the group fail with ConnectionClosed carrying `reason`. Later
  // transfers open new connections. Asynchronous: returns before the driver
  // has done it; the next transfer to that group is ordered after it.
  void CloseConnectionGroup(std::string_view baseUrl, std::string_view reason = "connection group closed");
  // The same for every group: no pooled connection stays open.
  void CloseAllConnectionGroups(std::string_view reason = "connection group closed");

  // "scheme://host:port" with the scheme's default port filled in, lower case;
  // empty when `url` is not an http(s) URL.
  static std::string ConnectionGroupKey(std::string_view url);
  // The same, appended to `key`; false (nothing appended) when not an http(s) URL.
  static bool AppendConnectionGroupKey(std::string_view url, std::string& key);

  const HttpClientOptions& Options() const { return options_; }

  // --- Driving from the owner's thread ---
  // Stops the client's own driver thread (between two of its passes; running
  // transfers carry on) and makes the caller the driver. Once only; later
  // calls do nothing. With `wake`, work posted from other threads from then on
  // calls it instead of waking libcurl's wait: the new driver can then also
  // sleep outside WaitForActivity while the client has no work (HasWork), as
  // long as `wake` ends that sleep and the descriptor it makes readable is the
  // extraFd of its WaitForActivity calls.
  void TakeOverDriving(std::function<void()> wake = {});
  // On the driving thread: whether a transfer is running or waiting for a
  // connection, or work was posted since Drive. Without any, libcurl has
  // nothing to watch and WaitForActivity would only sleep.
  bool HasWork();
  // Runs what was posted, moves bytes and runs the completions that are due;
  // never waits. The calling thread becomes the driver. True when it ran
  // posted work or a completion.
  bool Drive();
  // Sleeps until a socket is ready, a libcurl timer is due, Wakeup is called,
  // extraFd (when not -1, a descriptor of the caller's own) is readable or
  // timeout passes; returns at once when work was posted since Drive.
  void WaitForActivity(std::chrono::milliseconds timeout, int extraFd = -1);
  // On the driving thread, without waiting: whether Drive has something to do
  // now (work posted, a libcurl timer due, a socket or extraFd ready).
  bool PollForActivity(int extraFd = -1);
  // Ends the current or the next WaitForActivity early (any thread).
  void Wakeup();

 private:
  friend class HttpTransfer;
  friend struct HttpTransferRelease;
  struct Group;
  enum class CommandKind { Submit, Unpause, Abort, Release, CloseGroup, CloseAllGroups };
  struct Command {
    CommandKind kind;
    HttpTransfer* transfer = nullptr;
    std::string key, reason;
  };

  void Post(Command command);
  void Recycle(HttpTransfer* transfer);
  bool OnDriverThread() const { return std::this_thread::get_id() == driverId_; }

  // Driver thread.
  void DriverLoop();
  void StopDriving();
  bool RunCommands();  // true when there were any
  void Submit(HttpTransfer* t);
  void Detach(HttpTransfer* t);
  void ReleaseNow(HttpTransfer* t);
  void CloseGroupNow(const std::string& key, const std::string& reason);
  void CloseAllGroupsNow(const std::string& reason);
  void CollectFinished();
  bool DispatchCompletions();  // true when there were any
  Group* GroupFor(const std::string& key);
  void DropGroupIfUnused(Group* group);
  void AddToMulti(Group* group, HttpTransfer* t);
  void StartQueued(Group* group);
  void QueueCompletion(AsyncOp* op, HttpTransfer* owner);
  static int OnSslContext(void* curl, void* sslContext, void* self);

  HttpClientOptions options_;
  void* multi_ = nullptr;  // CURLM*
  std::vector<void*> extraCas_;  // X509*

  std::mutex commandMutex_;
  std::vector<Command> commands_, running_;
  std::vector<HttpTransfer*> free_;
  bool stopping_ = false;
  bool handingOver_ = false;  // the driver thread leaves its loop without stopping
  // Set once, by TakeOverDriving; read after taking the lock once.
  std::function<void()> externalWake_;

  // Driver-thread state.
  std::map<std::string, std::unique_ptr<Group>> groups_;
  std::vector<std::unique_ptr<Group>> closingGroups_;
  std::vector<std::pair<AsyncOp*, HttpTransfer*>> completions_, dispatching_;
  std::vector<HttpTransfer*> active_;

  std::thread driver_;
  std::thread::id driverId_;
};

}  // namespace platform::net
