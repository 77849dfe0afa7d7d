/*
 * Shows start-up progress or an error prompt on one line of stderr, rewritten in place, and reads
 * typed keys from stdin. Both draw calls mark the line as open in g_lineOpen, and EndLine uses
 * that mark to add a single newline however often it is called.
 */
#include "boot/console_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {
bool g_lineOpen = false;
}

bool ConsoleView::IsTerminal() {
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return terminal;
}

void ConsoleView::DrawProgress(const std::string& status, float fraction) {
  if (!IsTerminal()) return;
  constexpr int kWidth = 30;
  // Adding 0.5 before the cut rounds to the nearest cell: 0.25 gives 7.5, drawn as 8 of 30.
  int filled = static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * kWidth + 0.5f);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r\033[K[%s] %3d%%  %s", bar.c_str(), static_cast<int>(fraction * 100 + 0.5f), status.c_str());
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
  // A timeout of 0 makes poll return at once, so read is called only when input is waiting.
  if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return '\0';
  char c = '\0';
  return read(STDIN_FILENO, &c, 1) == 1 ? c : '\0';
}

void ConsoleView::EndLine() {
  if (!g_lineOpen) return;
  std::fputs("\n", stderr);
  g_lineOpen = false;
}
