// The crash report: a fatal signal (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, and so
// InGameProfiler.Crash) writes <folder>/crash_report.txt with the signal, the
// executable's build id and path, the commit it was built from, the crash time
// (UTC), a backtrace with the symbols the binary exports, and the last lines
// written to the crash-reporting log; then the signal takes its default course. The next
// start hands the report to the error monitor as a BI event ("crash") and
// deletes it once the service has confirmed the batch that carries it.
//
// Thread: Install, RecordLine and SendPending on the main thread. The handler
// uses only async-signal-safe calls (open, write, close, backtrace_symbols_fd
// on a backtrace warmed up at Install) on an alternate stack, over storage
// reserved at Install.
#pragma once

#include <string>
#include <string_view>

class CSErrorMonitor;

namespace crash_report {

inline constexpr const char* kFileName = "crash_report.txt";

// Installs the handlers; the report goes into `folder`. Again: only the folder changes.
void Install(const std::string& folder);
// Removes the handlers (tests).
void Uninstall();
// One line of the crash-reporting log; the last 16 (up to 240 bytes each) go into a report.
void RecordLine(std::string_view line);
// Queues a report left by an earlier run (renamed "crash_report.<event seq>.queued"
// first) and arranges its deletion once confirmed; deletes a handed-over report
// whose event was confirmed, and queues again one whose event never reached the journal.
void SendPending(CSErrorMonitor& monitor, const std::string& folder);
// The report with a function name after each frame of the executable that has
// only an offset, read from the executable's own symbol table, and the
// readable name after each mangled one, when the executable's build id matches
// the report's; the report unchanged otherwise.
std::string Symbolise(const std::string& report);

}  // namespace crash_report
