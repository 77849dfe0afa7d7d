// Draws the start-up progress on the console for a person.
// Thread: main thread. On a terminal the status line and an eased bar are
// redrawn in place, with the speed and time left while a download runs;
// elsewhere nothing is drawn (state changes are logged).
#pragma once

#include <deque>
#include <string>
#include <utility>

// The speed and time left of a transfer, from the bytes done over the last
// few seconds (so a stall shows at once and an early burst fades out).
class TransferMeter {
 public:
  static constexpr double kWindowSeconds = 3;

  void Reset() { samples_.clear(); }
  // `seconds` never goes back; `doneBytes` is the total so far.
  void Add(double seconds, double doneBytes);
  // 0 until the samples span a quarter of a second.
  double BytesPerSecond() const;
  // Seconds until `totalBytes` at the current speed; < 0 when unknown.
  double SecondsLeft(double totalBytes) const;
  // "  2.4 MB/s  0:07 left" ("--:--" while nothing moves), or "" before a
  // quarter of a second of samples.
  std::string Text(double totalBytes) const;

  // "850 KB/s", "2.4 MB/s".
  static std::string FormatRate(double bytesPerSecond);
  // "0:07", "12:30", "1:02:03".
  static std::string FormatDuration(double seconds);

 private:
  std::deque<std::pair<double, double>> samples_;  // seconds, done bytes
};

class ConsoleView {
 public:
  static bool IsTerminal();
  // The download under way, drawn after the status as its speed and time left.
  static void SetTransfer(double doneBytes, double totalBytes);
  static void EndTransfer();
  static void DrawProgress(const std::string& status, float fraction);
  static void DrawErrorPrompt(const std::string& status);
  // A key the person typed on the terminal ('\0' when none); never blocks.
  static char PollKey();
  // Ends the in-place line so later output starts on a fresh line.
  static void EndLine();
};
