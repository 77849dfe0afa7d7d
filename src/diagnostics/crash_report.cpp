/*
 * Catches fatal signals, writes a plain-text report from the handler, and hands finished reports
 * to the error monitor when the program runs again. Install fills the static storage `g` (report
 * path, build id, executable) before it hooks the signals, and RecordLine keeps a ring of recent
 * log lines there, so the handler only reads prepared memory. SendPending later renames each
 * report to carry its event's sequence, passes the text through Symbolise to name the executable's
 * own functions, and queues it. The report's line labels are therefore a format shared by the
 * handler that writes them and Symbolise, which looks them up.
 */
#include "diagnostics/crash_report.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "diagnostics/cs_error_monitor.h"
#include "engine/debug.h"
#include "diagnostics/build_commit.h"  // generated at every build
#include "platform/files.h"

namespace crash_report {
namespace {

namespace fs = std::filesystem;

// Install and Uninstall use an entry's index here as its index in `Storage::previous`, so a signal
// added to this list needs a larger `previous` array too.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
constexpr size_t kLines = 16, kLineBytes = 240, kPathBytes = 4096, kFrames = 64;

// Everything the handler reads lives here, reserved before any crash.
struct Storage {
  char path[kPathBytes] = {};
  char lines[kLines][kLineBytes] = {};
  // Recorded lines carry no terminator; the handler writes exactly this many bytes of each slot.
  size_t lengths[kLines] = {};
  std::atomic<size_t> next{0};  // lines written so far
  void* frames[kFrames] = {};
  bool installed = false;
  struct sigaction previous[4] = {};
  char buildId[64] = {};     // hex of the executable's GNU build id
  char executable[kPathBytes] = {};
};
Storage g;
// A separate stack for the handler: after a stack overflow the ordinary one has no room left to
// run it.
alignas(16) char g_altStack[64 * 1024];

// Uses only strlen and write, because stdio and allocation may not be used inside a signal
// handler. The result is dropped on purpose: a crashing process has no better place to report a
// failed write.
void Put(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

// Collects the digits from the lowest up and then writes the buffer backwards: 139 is stored as 9,
// 3, 1. The do-while makes 0 print as one digit.
void PutNumber(int fd, long value) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 23);
  if (negative) digits[n++] = '-';
  while (n) (void)!::write(fd, &digits[--n], 1);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

// Writes the UTC time `seconds` as YYYY-MM-DDTHH:MM:SSZ with arithmetic only (no locale, no allocation).
void PutUtc(int fd, long seconds) {
  long days = seconds / 86400, rest = seconds % 86400;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  // The shift by 719468 makes day 0 the 1st of March of year 0, so a leap day falls at the end of
  // a counted year. An era is 400 years, or 146097 days. For 1970-01-01 the shifted day is 719468,
  // giving era 4 and doe 135080.
  const long era = days / 146097, doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. With doe 135080 that is (135080 - 92 + 3 - 0)
  // / 365 = 369.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from March, and the month counted from March as 0. Continuing the
  // example, doy is 306 and mp is 10, which is January.
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 369 + 4 * 400 + 1
  // = 1970.
  const long year = yoe + era * 400 + (month <= 2);
  const long parts[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
  const char* separators[] = {"-", "-", "T", ":", ":", "Z"};
  for (int i = 0; i < 6; ++i) {
    // Pads every part but the year to two digits, so 9 hours is written as 09.
    if (i > 0 && parts[i] < 10) Put(fd, "0");
    PutNumber(fd, parts[i]);
    Put(fd, separators[i]);
  }
}

// Runs on the crashing thread, so it keeps to static buffers and direct system calls. When the
// report cannot be opened, the signal is still raised again and the process still ends.
void OnFatalSignal(int sig) {
  // O_TRUNC replaces a report still lying at this path; one already handed over has another name
  // and is not touched.
  const int fd = ::open(g.path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    Put(fd, "signal ");
    PutNumber(fd, sig);
    Put(fd, " (");
    Put(fd, SignalName(sig));
    // Symbolise finds this label and "executable: " by their exact text at the start of a line, so
    // a change here must be made there too.
    Put(fd, ")\nbuild id: ");
    Put(fd, g.buildId);
    Put(fd, "\ncommit: " TEMBRA_COMMIT "\nexecutable: ");
    Put(fd, g.executable);
    Put(fd, "\ncrash time: ");
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    PutUtc(fd, static_cast<long>(now.tv_sec));
    Put(fd, "\nbacktrace:\n");
    // The frames go into storage reserved beforehand, and the `_fd` variant writes straight to the
    // file, where plain backtrace_symbols would allocate its result.
    const int depth = ::backtrace(g.frames, static_cast<int>(kFrames));
    ::backtrace_symbols_fd(g.frames, depth, fd);
    Put(fd, "last crash log lines:\n");
    const size_t written = g.next.load(std::memory_order_acquire);
    // Prints oldest first. After 20 recorded lines it runs from 4 to 19, reading slots 4 to 15 and
    // then 0 to 3; with fewer than 16 it starts at 0.
    for (size_t i = written > kLines ? written - kLines : 0; i < written; ++i) {
      const size_t slot = i % kLines;
      (void)!::write(fd, g.lines[slot], g.lengths[slot]);
      Put(fd, "\n");
    }
    ::close(fd);
  }
  // SA_RESETHAND put the default action back: raised again, the signal ends the process as it would have.
  ::raise(sig);
}

std::string ReportPath(const std::string& folder) { return (fs::path(folder) / kFileName).string(); }
std::string QueuedPath(const std::string& folder, uint64_t seq) {
  return (fs::path(folder) / ("crash_report." + std::to_string(seq) + ".queued")).string();
}

// The GNU build id of the running executable, as hex.
int NoteBuildId(struct dl_phdr_info* info, size_t, void* out) {
  std::string& hex = *static_cast<std::string*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    // Program headers hold link-time addresses; adding the load base gives the place in memory,
    // which differs when the executable is position independent.
    const char* at = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      // Name and descriptor are each padded to four bytes, so a 5-byte name takes up 8. The size
      // of 4 tested below counts the terminator of "GNU".
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (uint32_t b = 0; b < note->n_descsz; ++b) {
          hex.push_back(kHex[static_cast<uint8_t>(desc[b]) >> 4]);
          hex.push_back(kHex[static_cast<uint8_t>(desc[b]) & 0xf]);
        }
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  return 1;  // the first object is the executable: stop either way
}

}  // namespace

// The function symbols of an ELF file (its full symbol table, static functions
// included) and its build id, read through a read-only mapping.
class ElfSymbols {
 public:
  // Any failure leaves `data_` null or the symbols empty, without throwing. The caller notices
  // because BuildId is then empty. The mapping stays valid after the descriptor is closed.
  explicit ElfSymbols(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(ElfW(Ehdr)))) {
      size_ = static_cast<size_t>(st.st_size);
      void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) data_ = static_cast<const char*>(map);
    }
    ::close(fd);
    if (data_) Read();
  }
  ~ElfSymbols() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  ElfSymbols(const ElfSymbols&) = delete;
  ElfSymbols& operator=(const ElfSymbols&) = delete;

  const std::string& BuildId() const { return buildId_; }
  // The function holding `address` (a virtual address of the file) and the offset into it; empty when none.
  std::string Name(uint64_t address, uint64_t& offset) const {
    // upper_bound finds the first function starting after the address, so the candidate is the one
    // before it. With a function at 0x1000 of size 0x20, 0x101f gives offset 0x1f, while 0x1020
    // lies past its end and gives an empty name. `offset` is set only when a name is found.
    auto it = functions_.upper_bound(address);
    if (it == functions_.begin()) return {};
    --it;
    if (address >= it->first + it->second.size) return {};
    offset = address - it->first;
    return it->second.name;
  }

 private:
  struct Function {
    uint64_t size;
    std::string name;
  };
  // Compares by subtraction because `off + len` could wrap around for a damaged header. In a
  // 100-byte file, offset 90 with length 10 passes and length 11 does not.
  bool Inside(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }
  void Read() {
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(data_);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return;
    // The whole section table must lie within the file before any entry of it is read.
    if (eh->e_shentsize != sizeof(ElfW(Shdr)) || !Inside(eh->e_shoff, uint64_t{eh->e_shnum} * sizeof(ElfW(Shdr)))) return;
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(data_ + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
      const ElfW(Shdr)& sh = sections[i];
      if (!Inside(sh.sh_offset, sh.sh_size)) continue;
      if (sh.sh_type == SHT_NOTE) ReadNotes(data_ + sh.sh_offset, sh.sh_size);
      // For a symbol table, `sh_link` is the index of the section holding its names, so it is
      // checked before it indexes `sections`.
      if (sh.sh_type != SHT_SYMTAB || sh.sh_link >= eh->e_shnum || sh.sh_entsize != sizeof(ElfW(Sym))) continue;
      const ElfW(Shdr)& strings = sections[sh.sh_link];
      if (!Inside(strings.sh_offset, strings.sh_size)) continue;
      const auto* symbols = reinterpret_cast<const ElfW(Sym)*>(data_ + sh.sh_offset);
      for (size_t k = 0; k < sh.sh_size / sizeof(ElfW(Sym)); ++k) {
        const ElfW(Sym)& sym = symbols[k];
        if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= strings.sh_size) continue;
        const char* name = data_ + strings.sh_offset + sym.st_name;
        // A symbol of size 0 counts as one byte, so that its own address still matches. The name
        // is copied with its length bounded by the string table, and when symbols share an address
        // the last one read wins.
        functions_[sym.st_value] = {std::max<uint64_t>(sym.st_size, 1), std::string(name, strnlen(name, strings.sh_size - sym.st_name))};
      }
    }
  }
  void ReadNotes(const char* at, uint64_t size) {
    const char* end = at + size;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const char* name = at + sizeof(ElfW(Nhdr));
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      // A descriptor reaching past the section ends the walk before any of its bytes are read.
      if (desc + note->n_descsz > end) return;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (uint32_t b = 0; b < note->n_descsz; ++b) {
          buildId_.push_back(kHex[static_cast<uint8_t>(desc[b]) >> 4]);
          buildId_.push_back(kHex[static_cast<uint8_t>(desc[b]) & 0xf]);
        }
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  const char* data_ = nullptr;
  size_t size_ = 0;
  std::string buildId_;
  std::map<uint64_t, Function> functions_;
};

namespace {

std::string Demangled(const std::string& name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  // A name that is not mangled, such as main, makes the demangler fail and is returned as it is.
  if (status != 0 || !text) return name;
  std::string out(text);
  // The demangler allocates its result with malloc, so it is released with free once copied.
  std::free(text);
  return out;
}

// Returns the rest of the first line that starts with `key`, or an empty string. The newline in
// the search ties the key to a line start, which also means the report's very first line is never
// matched.
std::string ValueAfter(const std::string& report, const std::string& key) {
  const size_t at = report.find("\n" + key);
  if (at == std::string::npos) return {};
  const size_t start = at + 1 + key.size();
  return report.substr(start, report.find('\n', start) - start);
}

}  // namespace

// Keeps each line and only appends names to it, so the raw addresses stay readable. The report
// comes back unchanged when the executable is gone, was rebuilt, or has no build id.
std::string Symbolise(const std::string& report) {
  const std::string executable = ValueAfter(report, "executable: ");
  const std::string buildId = ValueAfter(report, "build id: ");
  if (executable.empty() || buildId.empty()) return report;
  const ElfSymbols symbols(executable);
  // Another build's symbols would name the wrong functions.
  if (symbols.BuildId() != buildId) return report;
  std::istringstream lines(report);
  std::string out, line;
  // Frames name the executable as it was started (a relative path may be relative to a folder long gone).
  const std::string fileName = fs::path(executable).filename().string();
  while (std::getline(lines, line)) {
    out += line;
    // An exported function's frame carries its mangled name: the readable one follows it.
    if (const size_t mangled = line.find("(_Z"); mangled != std::string::npos) {
      const size_t plus = line.find('+', mangled);
      const size_t close = line.find(')', mangled);
      if (plus != std::string::npos && close != std::string::npos && plus < close)
        out += " " + Demangled(line.substr(mangled + 1, plus - mangled - 1)) + line.substr(plus, close - plus);
    }
    // A frame without an exported name reads like `game(+0x1234) [...]`. Only frames of the
    // executable are looked up, since the symbols were read from that file alone.
    const size_t open = line.find("(+0x");
    if (open != std::string::npos && fs::path(line.substr(0, open)).filename() == fileName) {
      const uint64_t at = std::strtoull(line.c_str() + open + 4, nullptr, 16);
      uint64_t offset = 0;
      // A return address points after its call: the call itself is one byte earlier.
      const std::string name = at ? symbols.Name(at - 1, offset) : std::string();
      if (!name.empty()) {
        char hex[24];
        // Adds back the byte taken off for the lookup. For 0x1234 in a function starting at
        // 0x1200, the search uses 0x1233, finds offset 0x33 and prints +0x34, matching the address
        // in the frame.
        std::snprintf(hex, sizeof hex, "+0x%llx", static_cast<unsigned long long>(offset + 1));
        out += " " + Demangled(name) + hex;
      }
    }
    out += '\n';
  }
  return out;
}

// May be called again with another folder: that only changes where the report goes, as the
// handlers are hooked once. Copies stop one byte short of each buffer, so the zero terminator
// survives.
void Install(const std::string& folder) {
  const std::string path = ReportPath(folder);
  std::memset(g.path, 0, sizeof g.path);
  std::memcpy(g.path, path.data(), std::min(path.size(), kPathBytes - 1));
  if (g.installed) return;
  std::string buildId;
  ::dl_iterate_phdr(&NoteBuildId, &buildId);
  std::memcpy(g.buildId, buildId.data(), std::min(buildId.size(), sizeof g.buildId - 1));
  std::error_code ec;
  // On failure this is empty, and Symbolise then leaves the report without added names.
  const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
  std::memcpy(g.executable, self.data(), std::min(self.size(), kPathBytes - 1));
  // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
  ::backtrace(g.frames, static_cast<int>(kFrames));
  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = &OnFatalSignal;
  // SA_ONSTACK selects the stack registered above. SA_RESETHAND is what lets the handler's final
  // raise end the process instead of entering the handler again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &g.previous[i]);
  g.installed = true;
}

void Uninstall() {
  if (!g.installed) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g.previous[i], nullptr);
  g.installed = false;
}

// Expects one writer at a time, since the counter is loaded and stored rather than incremented
// atomically. Text beyond 240 bytes is cut off.
void RecordLine(std::string_view line) {
  const size_t i = g.next.load(std::memory_order_relaxed);
  const size_t slot = i % kLines;
  const size_t n = std::min(line.size(), kLineBytes);
  std::memcpy(g.lines[slot], line.data(), n);
  g.lengths[slot] = n;
  // Published last, with release order matching the handler's acquire load, so a new line is
  // counted only after its bytes and length are in place.
  g.next.store(i + 1, std::memory_order_release);
}

void SendPending(CSErrorMonitor& monitor, const std::string& folder) {
  std::error_code ec;
  const ReportJournal& journal = monitor.Journal();
  // Collected first and renamed after the walk, so the directory loop does not meet the names
  // created below.
  if (!journal.IsOpen()) return;  // nothing durable to hand it to: the report waits for a run that has one
  // A report handed over is named by the journal sequence of its event: still
  // waiting, confirmed (the file outlived its confirmation), or never journaled
  // (the run ended between the rename and the sync), which queues it again.
  std::vector<fs::path> unqueued;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("crash_report.") || !name.ends_with(".queued")) continue;
    // 13 is the length of "crash_report."; parsing stops at the dot before "queued", so
    // `crash_report.42.queued` gives 42.
    const uint64_t seq = std::strtoull(name.c_str() + 13, nullptr, 10);
    if (monitor.HasQueued(seq)) continue;
    // The journal has not reached this sequence, so the event was never stored and the report must
    // be queued again. A lower sequence that is no longer queued has been confirmed, and its file
    // can go.
    if (seq >= journal.NextEventSeq()) {
      unqueued.push_back(entry.path());
    } else {
      fs::remove(entry.path(), ec);
    }
  }
  // Set before anything is queued below, so a quick confirmation finds it. The folder is captured
  // by value because the callback outlives this call.
  CSErrorMonitor::OnEventConfirmed = [folder](uint64_t seq) {
    std::error_code removeError;
    if (fs::remove(QueuedPath(folder, seq), removeError)) engine::Debug::Log("[CSErrorLog]crash report confirmed and deleted");
  };
  if (fs::exists(ReportPath(folder), ec)) unqueued.push_back(ReportPath(folder));
  for (const fs::path& report : unqueued) {
    // The name carries the sequence before the event exists, so no run can queue the report twice.
    const uint64_t seq = monitor.ReserveEventSeq();
    const std::string queued = QueuedPath(folder, seq);
    fs::rename(report, queued, ec);
    std::string text;
    // `ec` here is the result of the rename. A failure skips this report only, and the others are
    // still handed over.
    if (ec || !platform::ReadTextFile(queued, text)) {
      engine::Debug::LogError("[CSErrorLog]a crash report could not be handed over: " + report.string());
      continue;
    }
    const uint64_t queuedSeq = monitor.EnQueueDurable("crash", "report", "", Symbolise(text));
    engine::Debug::Log("[CSErrorLog]crash report of an earlier run queued, event " + std::to_string(queuedSeq));
  }
}

}  // namespace crash_report
