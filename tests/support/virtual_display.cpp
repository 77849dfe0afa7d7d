/*
 * Runs a private Xvfb as a child process and offers helpers that act on a display by name. Start
 * forks the server and reads the display number it chose from a pipe; the destructor ends and
 * reaps that child. The window helpers each open a short-lived X connection of their own, and
 * RunWithDisplay goes through a shell, so they need only the display string.
 */
#include "support/virtual_display.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace test_support {

std::unique_ptr<VirtualDisplay> StartDisplay(int width, int height, std::string& why) {
  auto display = std::make_unique<VirtualDisplay>();
  if (!display->Start(width, height, why)) display.reset();
  return display;
}

bool VirtualDisplay::Start(int width, int height, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "no pipe for Xvfb", false;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // The server writes the display number it chose to the descriptor.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and closes the pipe, which ends the parent's wait early.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read would never report end of file after
  // the child dies.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return why = "cannot start Xvfb", false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The number may arrive in pieces, so reading goes on until its newline, end of file or the
  // deadline.
  while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) return why = "Xvfb (from the package xvfb) did not start an X server", false;
  name_ = ":" + number;
  return true;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop allows about one second (50 times 20 ms). If it already reaped the child, this call
  // returns -1 rather than 0, so SIGKILL cannot hit a reused process id.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

bool AskWindowToClose(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(d, window, False, NoEventMask, &e);
  // Waits until the server has processed the event before the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
  return sent != 0;
}

bool SetInputFocus(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XSetInputFocus(d, window ? window : DefaultRootWindow(d), RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::string RunWithDisplay(const std::string& display, const std::string& command, double seconds, int* status) {
  const std::string line = "DISPLAY=" + display + " timeout " + std::to_string(seconds) + " " + command + " 2>/dev/null";
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = pclose(pipe);
  // A run cut off by timeout normally reports 124; -1 means the shell itself did not exit
  // normally.
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace test_support
