// Draws the start-up progress on the console for a person.
// Thread: main thread. On a terminal the status line and an eased bar are
// redrawn in place; elsewhere nothing is drawn (state changes are logged).
#pragma once

#include <string>

class ConsoleView {
 public:
  static bool IsTerminal();
  static void DrawProgress(const std::string& status, float fraction);
  static void DrawErrorPrompt(const std::string& status);
  // A key the person typed on the terminal ('\0' when none); never blocks.
  static char PollKey();
  // Ends the in-place line so later output starts on a fresh line.
  static void EndLine();
};
