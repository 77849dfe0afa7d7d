/*
 * Runs look-ups through c-ares on one thread. Callers queue a job under mutex_ and write to an
 * eventfd; Loop wakes, hands the job to c-ares and polls its sockets; OnAresResult stores the
 * outcome in finished_, and Finish later runs the callback. Once the constructor has started the
 * thread, only that thread touches the channel and finished_, so neither needs a lock. The flags
 * pending, notifying and abandoned decide whether the query or the resolver thread frees a job.
 */
#include "platform/net/resolver.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform::net {
namespace {

// Resolvers may be constructed on several threads at once; call_once lets one of them initialise
// the library while the others wait for it.
void LibraryInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Keeps the order of the c-ares list and drops repeats. A null info, as after a failed look-up,
// gives an empty list.
std::vector<IpAddress> AddressesOf(const ares_addrinfo* info) {
  std::vector<IpAddress> addresses;
  for (const ares_addrinfo_node* node = info ? info->nodes : nullptr; node; node = node->ai_next) {
    IpAddress address;
    if (node->ai_family == AF_INET) {
      address = IpAddress::FromV4(reinterpret_cast<const uint8_t*>(
          &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr));
    } else if (node->ai_family == AF_INET6) {
      address = IpAddress::FromV6(reinterpret_cast<const uint8_t*>(
          &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr));
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  return addresses;
}

}  // namespace

// One look-up: owned by its ResolveQuery, or by the resolver once abandoned.
struct Resolver::Job {
  // Set by Loop just before the job goes to c-ares, because OnAresResult is static and finds its
  // resolver through it.
  Resolver* owner = nullptr;
  std::string host;
  std::function<void(Job&)> onDone;
  ResolveResult result;
  AsyncOpPair ops;
  // The operation of the current look-up, taken from ops by BeginResolve; null for jobs made by
  // Resolver::Resolve.
  AsyncOp* op = nullptr;
  // Guarded by Resolver::mutex_.
  bool pending = false;    // a look-up is in flight
  bool notifying = false;  // its callback is running
  bool abandoned = false;  // its query is gone: free it once idle
  // Set for jobs of Resolver::Resolve, which no query owns: Finish frees them right after the
  // callback.
  bool deleteWhenDone = false;
};

std::vector<IpAddress> KeepPreferredAddresses(const std::vector<IpAddress>& addresses) {
  bool anyV4 = std::any_of(addresses.begin(), addresses.end(), [](const IpAddress& a) { return a.IsV4(); });
  if (!anyV4) return addresses;
  std::vector<IpAddress> kept;
  int v6 = 0;
  // The counter moves only for IPv6 entries, since || stops at an IPv4 one. For v6, v6, v4, v6, v6
  // the first four are kept, and the last is dropped because v6 is then 3.
  for (const IpAddress& a : addresses)
    if (a.IsV4() || v6++ < 3) kept.push_back(a);
  return kept;
}

Resolver::Resolver(ResolverOptions options) {
  LibraryInitOnce();
  ares_options opts{};
  int mask = ARES_OPT_LOOKUPS;
  // The letters give the order of sources: f is the hosts file, b is DNS. The string must live
  // until ares_init_options returns, as opts only points into it.
  std::string lookups = options.useHostsFile ? "fb" : "b";
  opts.lookups = lookups.data();
  // c-ares reads only the fields whose bit is in mask, so a zero option leaves its default in
  // force.
  if (options.timeout.count() > 0) {
    opts.timeout = static_cast<int>(options.timeout.count());
    mask |= ARES_OPT_TIMEOUTMS;
  }
  if (options.tries > 0) {
    opts.tries = options.tries;
    mask |= ARES_OPT_TRIES;
  }
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &opts, mask);
  if (status != ARES_SUCCESS) throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
  if (!options.servers.empty()) {
    status = ares_set_servers_ports_csv(channel, options.servers.c_str());
    if (status != ARES_SUCCESS) {
      // The destructor does not run when a constructor throws, so the channel has to be released
      // here.
      ares_destroy(channel);
      throw std::runtime_error("c-ares servers \"" + options.servers + "\": " + ares_strerror(status));
    }
  }
  channel_ = channel;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, because Loop uses channel_ and wakeFd_ at once.
  thread_ = std::thread([this] { Loop(); });
}

// The wake-up makes poll return at once so that Loop sees stopping_. The descriptor is closed only
// after the join, since Loop reads it until then. Must not run on the resolver thread, for
// instance from a callback, because the join would wait for itself.
Resolver::~Resolver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  thread_.join();
  close(wakeFd_);
}

void Resolver::Resolve(std::string_view host, std::function<void(const ResolveResult&)> done) {
  auto* job = new Job;
  job->host.assign(host);
  job->deleteWhenDone = true;
  job->onDone = [done = std::move(done)](Job& j) { done(j.result); };
  // A literal never reaches the resolver thread, so the job is freed here instead of in Finish.
  if (auto literal = IpAddress::Parse(host)) {
    job->result.addresses = {*literal};
    job->onDone(*job);
    delete job;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job->pending = true;
  }
  Start(job);
}

// The eventfd keeps its count until read, so a job queued after Loop has emptied starting_ but
// before it polls still ends that poll immediately.
void Resolver::Start(Job* job) {
  {
    std::lock_guard lock(mutex_);
    starting_.push_back(job);
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

// Does not cancel the look-up: a pending job is only marked, and Finish later drops its result.
// After the wait pending is tested again, because the callback may have begun a new look-up.
// Finish last touches the job while holding mutex_, so when the wait ends nothing there uses it
// any more.
void Resolver::Abandon(Job* job) {
  std::unique_lock lock(mutex_);
  // A callback still running on the resolver thread may use the query's owner,
  // which is going away: wait for it, unless this is that callback itself.
  if (job->notifying && std::this_thread::get_id() != thread_.get_id())
    notified_.wait(lock, [job] { return !job->notifying; });
  if (job->pending || job->notifying) {
    job->abandoned = true;  // the resolver thread frees it once it is idle
  } else {
    delete job;
  }
}

// Called by c-ares on the resolver thread, from within ares_getaddrinfo, ares_process_fd or
// ares_destroy. The addresses are copied out before the c-ares list is freed.
void Resolver::OnAresResult(void* arg, int status, int, ares_addrinfo* result) {
  auto* job = static_cast<Job*>(arg);
  std::vector<IpAddress> addresses = AddressesOf(result);
  if (result) ares_freeaddrinfo(result);
  // An answer without a usable address counts as a failure, so ARES_SUCCESS implies at least one
  // address.
  if (status == ARES_SUCCESS && addresses.empty()) status = ARES_ENODATA;
  job->result.status = status;
  job->result.error = status == ARES_SUCCESS ? std::string() : ares_strerror(status);
  job->result.addresses = status == ARES_SUCCESS ? KeepPreferredAddresses(addresses) : std::vector<IpAddress>{};
  // Callers' callbacks run after c-ares has returned, never from inside it.
  job->owner->finished_.push_back(job);
}

void Resolver::Loop() {
  auto channel = static_cast<ares_channel>(channel_);
  for (;;) {
    std::vector<Job*> starting;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      starting.swap(starting_);
      stopping = stopping_;
    }
    if (stopping) {
      // Not started yet: they end with the shutdown below.
      std::lock_guard lock(mutex_);
      // Put in front of jobs queued in the meantime, which keeps the order of the calls.
      starting_.insert(starting_.begin(), starting.begin(), starting.end());
      break;
    }
    for (Job* job : starting) {
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      job->owner = this;
      ares_getaddrinfo(channel, job->host.c_str(), nullptr, &hints, &Resolver::OnAresResult, job);
    }
    std::vector<Job*> finished;
    // Drained after the starts, because ares_getaddrinfo can answer at once, for example from the
    // hosts file. Results from the previous pass's socket processing are delivered here too.
    finished.swap(finished_);
    for (Job* job : finished) Finish(job);

    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM + 1];
    nfds_t count = 0;
    fds[count++] = {wakeFd_, POLLIN, 0};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = (ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) | (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0);
      if (events) fds[count++] = {sockets[i], events, 0};
    }
    // ares_timeout returns the earlier of max and the next c-ares deadline, so a pass waits one
    // second at most. A deadline 250000 microseconds away gives 250 ms.
    timeval max{1, 0}, tv{};
    timeval* wait = ares_timeout(channel, &max, &tv);
    int timeoutMs = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
    if (!finished_.empty()) timeoutMs = 0;
    poll(fds, count, timeoutMs);
    // Reading resets the eventfd count to zero; otherwise every later poll would return
    // immediately.
    if (fds[0].revents & POLLIN) {
      uint64_t value;
      (void)!read(wakeFd_, &value, sizeof value);
    }
    for (nfds_t i = 1; i < count; ++i) {
      // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and notices
      // the failure. ARES_SOCKET_BAD stands for no socket in that direction.
      ares_socket_t readFd = fds[i].revents & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_socket_t writeFd = fds[i].revents & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD;
      if (readFd != ARES_SOCKET_BAD || writeFd != ARES_SOCKET_BAD) ares_process_fd(channel, readFd, writeFd);
    }
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
  }
  // Pending look-ups end with ARES_EDESTRUCTION inside ares_destroy.
  ares_destroy(channel);
  // ares_destroy has just called OnAresResult for the look-ups still in flight, so their jobs are
  // in finished_ now.
  std::vector<Job*> finished;
  finished.swap(finished_);
  for (Job* job : finished) Finish(job);
  std::vector<Job*> starting;
  {
    std::lock_guard lock(mutex_);
    starting.swap(starting_);
  }
  // These jobs never reached c-ares, so their error is filled in by hand.
  for (Job* job : starting) {
    job->result.status = ARES_EDESTRUCTION;
    job->result.error = ares_strerror(ARES_EDESTRUCTION);
    Finish(job);
  }
}

// The callback runs without mutex_, because it may call BeginResolve or destroy its own query, and
// both take that lock. Clearing pending first is what lets it reuse the query for another look-up.
void Resolver::Finish(Job* job) {
  {
    std::lock_guard lock(mutex_);
    job->pending = false;
    if (job->abandoned) {
      delete job;
      return;
    }
    job->notifying = true;
  }
  job->onDone(*job);
  // No query refers to such a job, so nobody can be waiting in Abandon for it.
  if (job->deleteWhenDone) {
    delete job;
    return;
  }
  std::lock_guard lock(mutex_);
  job->notifying = false;
  notified_.notify_all();
  // Abandoned during its callback, and no new look-up was started from it.
  if (job->abandoned && !job->pending) delete job;
}

// --- ResolveQuery ---

ResolveQuery::ResolveQuery(Resolver& resolver) : resolver_(resolver), job_(new Resolver::Job) {
  // Runs inside Finish. The outcome is stored in the operation before Invoke hands control to the
  // caller's callback.
  job_->onDone = [](Resolver::Job& job) {
    AsyncOp* op = job.op;
    if (job.result.status == ARES_SUCCESS) {
      op->Succeed(job.result.addresses.size());
    } else {
      op->Fail(std::make_exception_ptr(ResolveError(job.result.status, job.result.error)));
    }
    op->Invoke();
  };
}

ResolveQuery::~ResolveQuery() { resolver_.Abandon(job_); }

AsyncOp* ResolveQuery::BeginResolve(std::string_view host, const AsyncCallback& callback, void* state) {
  {
    // Testing and setting pending under one lock means that of two threads calling at once only
    // one gets the slot; the other throws before changing anything.
    std::lock_guard lock(resolver_.mutex_);
    if (job_->pending) throw std::logic_error("ResolveQuery: a look-up is already pending");
    job_->pending = true;
  }
  AsyncOp* op = job_->ops.Next();
  op->Start(callback, state);
  job_->op = op;
  job_->host.assign(host);
  job_->result = {};
  if (auto literal = IpAddress::Parse(host)) {
    {
      // Cleared before Invoke, so the callback can begin the next look-up on this query.
      std::lock_guard lock(resolver_.mutex_);
      job_->pending = false;
    }
    job_->result.addresses = {*literal};
    op->Succeed(1);
    op->MarkSynchronous();
    op->Invoke();
    return op;
  }
  resolver_.Start(job_);
  return op;
}

// The resolver thread fills job_->result before it completes the operation, so the list is read
// only after Done() has been checked.
const std::vector<IpAddress>& ResolveQuery::EndResolve(AsyncOp* op) {
  if (!job_->ops.Owns(op) || !op->Done()) throw std::logic_error("ResolveQuery: End without a completed look-up");
  op->Check();
  return job_->result.addresses;
}

}  // namespace platform::net
