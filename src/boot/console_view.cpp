/*
 * Keeps one line on stderr, rewritten in place, and reads single keys from stdin. SetTransfer
 * feeds timed byte totals to a shared meter, whose text DrawProgress appends until EndTransfer
 * clears it. The drawing calls mark the line as open and EndLine closes it. This state is shared
 * without locks.
 */
#include "boot/console_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {
bool g_lineOpen = false;
bool g_transfer = false;
double g_totalBytes = 0;
TransferMeter g_meter;

// A steady clock does not jump back when the system time is set, which the meter's window depends
// on.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void TransferMeter::Add(double seconds, double doneBytes) {
  if (!samples_.empty() && doneBytes < samples_.back().second) samples_.clear();  // a new transfer began
  // The front sample goes only once its successor has also reached the window's edge, so the span
  // still covers three seconds. With samples at 0, 1, 2 and 4.2 s the edge is 1.2, so 0 is dropped
  // and 1 stays.
  samples_.emplace_back(seconds, doneBytes);
  while (samples_.size() > 2 && samples_[1].first <= seconds - kWindowSeconds) samples_.pop_front();
}

double TransferMeter::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double span = samples_.back().first - samples_.front().first;
  // A very short span would give a wild rate, and a zero span would divide by zero.
  if (span < 0.25) return 0;
  return (samples_.back().second - samples_.front().second) / span;
}

double TransferMeter::SecondsLeft(double totalBytes) const {
  const double rate = BytesPerSecond();
  if (rate <= 0 || samples_.empty()) return -1;
  return std::max(0.0, totalBytes - samples_.back().second) / rate;
}

std::string TransferMeter::Text(double totalBytes) const {
  if (samples_.size() < 2 || samples_.back().first - samples_.front().first < 0.25) return {};
  const double left = SecondsLeft(totalBytes);
  return "  " + FormatRate(BytesPerSecond()) + "  " + (left < 0 ? std::string("--:--") : FormatDuration(left)) + " left";
}

std::string TransferMeter::FormatRate(double bytesPerSecond) {
  char text[32];
  const double kb = bytesPerSecond / 1024;
  if (kb < 1000) std::snprintf(text, sizeof text, "%.0f KB/s", kb);
  else std::snprintf(text, sizeof text, "%.1f MB/s", kb / 1024);
  return text;
}

std::string TransferMeter::FormatDuration(double seconds) {
  // Rounds up, so 0.2 seconds left reads 0:01 and 0:00 means nothing is left.
  const long total = static_cast<long>(std::ceil(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

void ConsoleView::SetTransfer(double doneBytes, double totalBytes) {
  // The first report after an idle phase starts with an empty meter.
  if (!g_transfer) g_meter.Reset();
  g_transfer = true;
  g_totalBytes = totalBytes;
  g_meter.Add(NowSeconds(), doneBytes);
}

void ConsoleView::EndTransfer() {
  g_transfer = false;
  g_meter.Reset();
}

bool ConsoleView::IsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return terminal;
}

void ConsoleView::DrawProgress(const std::string& status, float fraction) {
  if (!IsTerminal()) return;
  constexpr int kWidth = 30;
  // Adding 0.5 rounds to the nearest cell: 0.25 of 30 is 7.5 and fills 8. The clamp keeps both bar
  // lengths from going negative.
  int filled = static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * kWidth + 0.5f);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  const std::string meter = g_transfer ? g_meter.Text(g_totalBytes) : std::string();
  // Returns to the first column and erases the line, so a shorter status leaves no remains.
  std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s%s", bar.c_str(), static_cast<int>(fraction * 100 + 0.5f), status.c_str(),
               meter.c_str());
  std::fflush(stderr);
  g_lineOpen = true;
}

void ConsoleView::DrawErrorPrompt(const std::string& status) {
  if (!IsTerminal()) return;
  std::fprintf(stderr, "\r\033[K%s  [r] retry  [e] exit (then Enter)", status.c_str());
  std::fflush(stderr);
  g_lineOpen = true;
}

char ConsoleView::PollKey() {
  if (!isatty(STDIN_FILENO)) return '\0';
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return '\0';
  char c = '\0';
  return read(STDIN_FILENO, &c, 1) == 1 ? c : '\0';
}

void ConsoleView::EndLine() {
  if (!g_lineOpen) return;
  std::fputs("\n", stderr);
  g_lineOpen = false;
}
