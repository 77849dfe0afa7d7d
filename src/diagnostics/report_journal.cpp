/*
 * Keeps a queue of error lines, events and batches in memory and mirrors it in an append-only file
 * of checksummed records. Each Append call encodes a record into out_ and runs it through Apply,
 * the same code that replays the file in ReadFile, so both ways build the queue by one set of
 * rules. Sync moves out_ to the file and leaves the slow device sync to a thread unless told to
 * wait. Open must come first for anything to reach the disk, and CompactIfWorthIt replaces the
 * file with a snapshot of the queue.
 */
#include "diagnostics/report_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/log.h"

namespace {

// A record: payload length and CRC of type and payload (both 32-bit little-endian), the type, the payload.
constexpr size_t kHeaderBytes = 9;
constexpr uint32_t kMaxRecordBytes = 64u << 20;
// Rewrites start once the file is this large and at most half of it is live.
constexpr uint64_t kCompactFromBytes = 256u << 10;
// Used for liveBytes_, which is an estimate: Apply counts an event's text after its number has
// been taken off, and the 24 extra bytes leave room for up to 20 digits and a space.
constexpr uint64_t kRecordOverhead = kHeaderBytes + 24;

void LogJournalError(const std::string& what) {
  platform::Logger::Write(platform::LogType::Error, "[CSErrorLog]report journal: " + what);
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The cast to uint8_t matters: a plain char of 0x80 or more could be sign-extended and overwrite
// the higher bytes.
uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// The CRC runs over the type and then the payload, and ReadFile has to chain them in the same
// order. A 'C' record with payload "5" takes 10 bytes: length 1, the CRC, 'C' and '5'.
void EncodeRecord(std::string& out, char type, std::string_view payload) {
  PutU32(out, static_cast<uint32_t>(payload.size()));
  PutU32(out, ReportJournalCrc(payload, ReportJournalCrc(std::string_view(&type, 1))));
  out.push_back(type);
  out.append(payload);
}

// Reads the unsigned number at the front of `s` and the one separator after it.
bool TakeNumber(std::string_view& s, uint64_t& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data()) return false;
  s.remove_prefix(static_cast<size_t>(end - s.data()));
  if (!s.empty()) s.remove_prefix(1);
  return true;
}

// A write may take only part of the data, hence the loop. On false some bytes may already be in
// the file and errno still holds the reason; Sync relies on both when it logs and cuts the file
// back.
bool WriteAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Each 32-bit word gives eight digits, highest first and with leading zeros kept, so the id has
// exactly the 32 lowercase digits that IsInstallId asks for.
std::string RandomInstallId() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int word = 0; word < 4; ++word) {
    const uint32_t bits = device();
    for (int shift = 28; shift >= 0; shift -= 4) id.push_back(kHex[(bits >> shift) & 0xf]);
  }
  return id;
}

bool IsInstallId(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Eight bytes a step (slicing by 8): the journal checks every byte it appends.
uint32_t ReportJournalCrc(std::string_view data, uint32_t previous) {
  static const auto kTables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Table k holds the effect of a byte that is followed by k zero bytes, derived from table k -
    // 1 by feeding in one more zero.
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    return t;
  }();
  // Undoes the final inversion of the earlier call, so a CRC can be continued over split data;
  // with `previous` 0 it gives the usual all-ones start.
  uint32_t crc = ~previous;
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  // The first of the eight bytes has seven after it and so uses table 7, the last uses table 0.
  // The word is put together byte by byte, which makes the result independent of the host's byte
  // order.
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    crc = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^ kTables[4][lo >> 24] ^
          kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; n > 0; ++p, --n) crc = kTables[0][(crc ^ *p) & 0xff] ^ (crc >> 8);
  return ~crc;
}

// Syncs the journal file to the device off the main thread: each request is
// served by one fdatasync covering every write before it. It works on its own
// duplicate of the descriptor, so the journal may close or replace its own.
class ReportJournal::DeviceSync {
 public:
  explicit DeviceSync(int fd) : fd_(::dup(fd)), thread_([this] { Run(); }) {}
  ~DeviceSync() {
    {
      // The flag is set under the mutex so that the thread cannot miss it between testing its
      // condition and going to sleep. The join has to come before the close, as Run may still be
      // using fd_.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void Request() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    wake_.notify_one();
  }
  // True once after a device sync failed.
  bool TakeFailure() { return failed_.exchange(false); }
  // The journal was rewritten into a new file.
  void Retarget(int fd) {
    // Waits for a running fdatasync to end, so the descriptor is not closed while the thread is
    // using it.
    std::lock_guard lock(fdMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::dup(fd);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stop_; });
      // Stops only once nothing is pending, so a request made just before destruction is still
      // served.
      if (!pending_) return;
      // Cleared before the sync starts: a request that arrives during fdatasync sets it again and
      // gets a pass of its own. The mutex is released meanwhile so that Request does not wait for
      // the disk.
      pending_ = false;
      lock.unlock();
      {
        std::lock_guard fdLock(fdMutex_);
        if (fd_ >= 0 && ::fdatasync(fd_) != 0) failed_ = true;
      }
      lock.lock();
    }
  }
  std::mutex mutex_, fdMutex_;
  std::condition_variable wake_;
  int fd_;
  bool pending_ = false, stop_ = false;
  std::atomic<bool> failed_{false};
  // Declared last because members are initialised in this order, and Run uses all the others as
  // soon as the thread starts.
  std::thread thread_;
};

ReportJournal::ReportJournal() = default;
ReportJournal::~ReportJournal() { Close(); }

// The order counts: out_ is written first, then destroying deviceSync_ joins its thread after any
// pending request, and last the descriptor is closed. The queue in memory stays readable.
void ReportJournal::Close() {
  if (fd_ < 0) return;
  Sync(true);
  deviceSync_.reset();
  ::close(fd_);
  fd_ = -1;
}

void ReportJournal::ResetState() {
  out_.clear();
  fileBytes_ = liveBytes_ = 0;
  pendingLines_.clear();
  events_.clear();
  batches_.clear();
  eventBatch_.clear();
  // Numbering starts at 1, which leaves 0 free for BatchOf to mean "no batch".
  nextEvent_ = nextBatch_ = 1;
  migrated_ = syncFailed_ = false;
  installId_.clear();
}

bool ReportJournal::Open(const std::string& folder) {
  // Close has to precede ResetState, which would otherwise throw away records of the earlier
  // journal still waiting in out_.
  Close();
  ResetState();
  folder_ = folder;
  path_ = folder + "/" + kFileName;
  platform::RemoveLeftoverTemporaries(path_);
  const bool existed = platform::FileExists(path_);
  if (existed && !ReadFile(path_)) return false;
  // Comes before the journal file is created. A kill in between leaves an id without a journal,
  // and the next Open makes a new id; the other way round, the old id would be kept with batch
  // numbers restarting at 1.
  if (!LoadOrMakeInstallId(existed)) return false;
  // With O_APPEND each write lands at the current end of the file, also after Sync has cut a
  // partial write off.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    LogJournalError("cannot open " + path_ + ": " + std::strerror(errno));
    return false;
  }
  deviceSync_ = std::make_unique<DeviceSync>(fd_);
  if (!existed) {
    Append('H', std::to_string(nextEvent_) + " " + std::to_string(nextBatch_) + " " + (migrated_ ? "1" : "0"));
    const bool synced = Sync(true);
    // A new file's directory entry needs its own sync; syncing the file alone need not make its
    // name survive a power cut.
    SyncFolder(folder_);
    return synced;
  }
  return true;
}

// Reads every whole record; a torn tail is cut off so that later appends follow the last whole record.
bool ReportJournal::ReadFile(const std::string& path) {
  std::string data;
  if (!platform::ReadTextFile(path, data)) {
    LogJournalError("cannot read " + path);
    return false;
  }
  size_t at = 0, good = 0;
  while (data.size() - at >= kHeaderBytes) {
    const uint32_t length = GetU32(data.data() + at);
    const uint32_t crc = GetU32(data.data() + at + 4);
    // The loop condition guarantees nine bytes, so the subtraction cannot wrap. A length beyond
    // the limit or the end of the file ends the reading, with `good` still at the end of the last
    // accepted record.
    if (length > kMaxRecordBytes || data.size() - at - 8 < 1 + static_cast<size_t>(length)) break;
    const std::string_view checked(data.data() + at + 8, 1 + static_cast<size_t>(length));
    const size_t end = at + 8 + checked.size();
    if (ReportJournalCrc(checked.substr(1), ReportJournalCrc(checked.substr(0, 1))) == crc) {
      Apply(checked[0], checked.substr(1));
      good = end;
    } else if (end == data.size()) {
      break;  // the last record, torn by a kill mid-append
    } else {
      LogJournalError("a damaged record at byte " + std::to_string(at) + " was skipped");
      // The damaged record counts as read, so the cut below spares it and what follows; it
      // disappears at the next rewrite.
      good = end;
    }
    at = end;
  }
  // Also reached when fewer than nine bytes remain: with records ending at 94 in a file of 100
  // bytes, the last 6 are cut. It has to happen before Open starts appending.
  if (good < data.size()) {
    if (::truncate(path.c_str(), static_cast<off_t>(good)) != 0) {
      LogJournalError("cannot cut the torn end of " + path);
      return false;
    }
    platform::Logger::Write(platform::LogType::Warning, "[CSErrorLog]report journal: the torn last record was ignored");
  }
  fileBytes_ = good;
  return true;
}

bool ReportJournal::LoadOrMakeInstallId(bool journalExisted) {
  const std::string idPath = folder_ + "/" + kInstallIdFileName;
  std::string text;
  if (platform::ReadTextFile(idPath, text)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (IsInstallId(text) && journalExisted) {
      installId_ = text;
      return true;
    }
    if (!IsInstallId(text)) LogJournalError("the install id was unreadable and is made again");
  }
  // A new install, or one whose journal (and so its batch sequence) is gone.
  installId_ = RandomInstallId();
  if (!platform::WriteFileAtomic(idPath, installId_ + "\n")) {
    LogJournalError("cannot write " + idPath);
    return false;
  }
  return true;
}

// Changes only the state in memory, for records read from the file as well as for new ones.
// Changing how a kind is handled therefore also changes how existing journals are read.
void ReportJournal::Apply(char type, std::string_view payload) {
  uint64_t a = 0, b = 0;
  switch (type) {
    case 'H': {
      uint64_t migrated = 0;
      if (TakeNumber(payload, a) && TakeNumber(payload, b) && TakeNumber(payload, migrated)) {
        // The maximum keeps the sequence numbers from ever going back.
        nextEvent_ = std::max(nextEvent_, a);
        nextBatch_ = std::max(nextBatch_, b);
        migrated_ = migrated_ || migrated != 0;
      }
      liveBytes_ += kRecordOverhead;
      break;
    }
    case 'L':
      pendingLines_.emplace_back(payload);
      liveBytes_ += kRecordOverhead + payload.size();
      break;
    case 'E':
      if (!TakeNumber(payload, a)) return;
      // The subtraction is capped because liveBytes_ is unsigned and only an estimate; without the
      // cap it could wrap to a huge value.
      for (const std::string& line : pendingLines_) liveBytes_ -= std::min(liveBytes_, kRecordOverhead + line.size());
      pendingLines_.clear();
      events_[a] = std::string(payload);
      nextEvent_ = std::max(nextEvent_, a + 1);
      liveBytes_ += kRecordOverhead + payload.size();
      break;
    case 'B': {
      if (!TakeNumber(payload, a) || !TakeNumber(payload, b)) return;
      Batch batch{a, b, {}};
      for (uint64_t e; !payload.empty() && TakeNumber(payload, e);) {
        // Numbers of events that have already left, or were not read, are passed over.
        if (!events_.contains(e)) continue;
        // An event moved into a smaller batch leaves the one it was in.
        if (auto old = eventBatch_.find(e); old != eventBatch_.end()) {
          // If batch 3 holds events 7 and 8, a new batch 4 with event 8 leaves 7 in batch 3; a
          // batch 5 with event 7 then empties batch 3, which is removed.
          auto& list = batches_[old->second].events;
          std::erase(list, e);
          if (list.empty()) batches_.erase(old->second);
        }
        eventBatch_[e] = a;
        batch.events.push_back(e);
      }
      // Moved on even when the batch turns out empty and is not stored, so its number is not given
      // out again.
      nextBatch_ = std::max(nextBatch_, a + 1);
      if (batch.events.empty()) return;
      liveBytes_ += kRecordOverhead + 21 * batch.events.size();
      batches_[a] = std::move(batch);
      break;
    }
    case 'C':
    case 'S': {
      if (!TakeNumber(payload, a)) return;
      auto it = batches_.find(a);
      // A batch that is unknown or already gone is ignored, so confirming it twice changes
      // nothing.
      if (it == batches_.end()) return;
      for (uint64_t e : it->second.events) {
        if (auto ev = events_.find(e); ev != events_.end()) {
          liveBytes_ -= std::min(liveBytes_, kRecordOverhead + ev->second.size());
          events_.erase(ev);
        }
        eventBatch_.erase(e);
      }
      liveBytes_ -= std::min(liveBytes_, kRecordOverhead + 21 * it->second.events.size());
      batches_.erase(it);
      break;
    }
    // Adds no live bytes, since a rewrite carries this flag in the 'H' record.
    case 'M':
      migrated_ = true;
      break;
    default:
      break;  // a kind this build does not know: nothing of it is live
  }
}

void ReportJournal::Append(char type, std::string_view payload) {
  EncodeRecord(out_, type, payload);
  Apply(type, payload);
}

uint64_t ReportJournal::BatchOf(uint64_t eventSeq) const {
  auto it = eventBatch_.find(eventSeq);
  return it == eventBatch_.end() ? 0 : it->second;
}

std::string ReportJournal::BatchIdentity(uint64_t batchSeq) const { return installId_ + "-" + std::to_string(batchSeq); }

void ReportJournal::AppendLine(std::string_view line) { Append('L', line); }

uint64_t ReportJournal::AppendEvent(std::string_view text) {
  // Read before Append, because Apply moves nextEvent_ on.
  const uint64_t seq = nextEvent_;
  std::string payload = std::to_string(seq) + " ";
  payload.append(text);
  Append('E', payload);
  return seq;
}

// Batch 2 with message id 9 and events 3 and 4 is written as "2 9 3,4", the form Apply takes
// apart. The caller gets a number even if none of the events is known, though no batch is stored
// then.
uint64_t ReportJournal::AppendBatch(uint64_t messageId, const std::vector<uint64_t>& events) {
  const uint64_t seq = nextBatch_;
  std::string payload = std::to_string(seq) + " " + std::to_string(messageId) + " ";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i) payload += ',';
    payload += std::to_string(events[i]);
  }
  Append('B', payload);
  nextBatch_ = std::max(nextBatch_, seq + 1);
  return seq;
}

void ReportJournal::AppendConfirmed(uint64_t batchSeq) { Append('C', std::to_string(batchSeq)); }

bool ReportJournal::SetAside(uint64_t batchSeq) {
  auto it = batches_.find(batchSeq);
  if (it == batches_.end()) return false;
  std::string lines;
  for (uint64_t e : it->second.events) {
    auto ev = events_.find(e);
    if (ev == events_.end()) continue;
    lines += BatchIdentity(batchSeq) + " " + ev->second + "\n";
  }
  // The copy is written and synced before the 'S' record is appended. A kill in between leaves the
  // batch both queued and in the aside file, rather than in neither. With an empty folder_, as
  // before the first Open, the batch leaves without a copy.
  if (!folder_.empty()) {
    const std::string asidePath = folder_ + "/" + kAsideFileName;
    const int fd = ::open(asidePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const bool kept = fd >= 0 && WriteAllTo(fd, lines) && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!kept) {
      LogJournalError("cannot keep a batch set aside in " + asidePath + "; it stays queued");
      return false;
    }
  }
  Append('S', std::to_string(batchSeq));
  return true;
}

void ReportJournal::AppendMigrated() { Append('M', ""); }

bool ReportJournal::Sync(bool wait) {
  if (deviceSync_ && deviceSync_->TakeFailure()) LogJournalError(std::string("a sync to the device failed"));
  if (out_.empty() || fd_ < 0) return true;
  if (!WriteAllTo(fd_, out_) || (wait && ::fdatasync(fd_) != 0)) {
    // Only the first of a run of failures is logged, as Sync may be called every frame. out_ is
    // kept, and fileBytes_ still marks the end of the last successful write.
    if (!syncFailed_) LogJournalError(std::string("cannot write: ") + std::strerror(errno));
    syncFailed_ = true;
    // What reached the file partly is cut off, so the next attempt writes it whole after the last whole record.
    if (::ftruncate(fd_, static_cast<off_t>(fileBytes_)) != 0) LogJournalError("cannot cut a partial write");
    return false;
  }
  syncFailed_ = false;
  fileBytes_ += out_.size();
  out_.clear();
  if (!wait && deviceSync_) deviceSync_->Request();
  return true;
}

std::string ReportJournal::Snapshot() const {
  std::string out;
  // The next numbers have to be written out: once the records of confirmed batches are gone,
  // nothing else in the file shows how far the numbering had come.
  EncodeRecord(out, 'H', std::to_string(nextEvent_) + " " + std::to_string(nextBatch_) + " " + (migrated_ ? "1" : "0"));
  // Events go before batches because Apply drops event numbers it does not know yet.
  for (const auto& [seq, text] : events_) EncodeRecord(out, 'E', std::to_string(seq) + " " + text);
  for (const auto& [seq, batch] : batches_) {
    std::string payload = std::to_string(seq) + " " + std::to_string(batch.messageId) + " ";
    for (size_t i = 0; i < batch.events.size(); ++i) {
      if (i) payload += ',';
      payload += std::to_string(batch.events[i]);
    }
    EncodeRecord(out, 'B', payload);
  }
  // Pending lines last: an event record takes every line before it.
  for (const std::string& line : pendingLines_) EncodeRecord(out, 'L', line);
  return out;
}

bool ReportJournal::CompactIfWorthIt() {
  // Unwritten records count towards the file size. At 300000 bytes a rewrite happens with 150000
  // live bytes, but not with 150001.
  if (fd_ < 0 || FileBytes() < kCompactFromBytes || LiveBytes() * 2 > FileBytes()) return false;
  const std::string snapshot = Snapshot();
  if (!platform::WriteFileAtomic(path_, snapshot)) {
    LogJournalError("cannot rewrite " + path_);
    return false;
  }
  // The old descriptor still belongs to the replaced file, so appends through it would not reach
  // the new one.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    LogJournalError("cannot reopen " + path_ + ": " + std::strerror(errno));
    return false;
  }
  ::close(fd_);
  fd_ = fd;
  if (deviceSync_) deviceSync_->Retarget(fd_);
  // The snapshot already contains what these records did; writing them as well would apply them
  // twice on the next read.
  out_.clear();
  fileBytes_ = snapshot.size();
  return true;
}
