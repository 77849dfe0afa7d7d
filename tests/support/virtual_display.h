// An X server of the test's own (Xvfb on a display number it picks itself),
// for tests that open real windows. Start says why when none can run (no
// Xvfb installed, or it did not come up in time): callers skip with that.
// The server is stopped, by its own process id, when the object goes.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace test_support {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts a width x height x 24 screen; false with the reason in `why`.
  bool Start(int width, int height, std::string& why);
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A started display for a test suite, or null with the reason in `why`.
std::unique_ptr<VirtualDisplay> StartDisplay(int width, int height, std::string& why);

// Asks the window to close the way a window manager's close button does
// (a WM_DELETE_WINDOW message); false when the display or window is gone.
bool AskWindowToClose(const std::string& display, unsigned long window);

// Gives the keyboard focus to `window`, or with 0 to the screen's root
// window (every application window loses it); false when the display is gone.
bool SetInputFocus(const std::string& display, unsigned long window);

// Runs a shell command line with DISPLAY set to `display`, bounded by
// `seconds`; its standard output, and its exit status in `status`.
std::string RunWithDisplay(const std::string& display, const std::string& command, double seconds, int* status = nullptr);

}  // namespace test_support
