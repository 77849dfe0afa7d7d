// DelayedCalls: a component's calls by method name after a delay, the way the
// engine's scripts schedule a method by its name. The owner defines which of
// its methods may be called so; Invoke schedules one, RunDue calls what is due.
// Thread: main thread only. The clock is the engine's game time unless a test
// injects its own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Vantix {

class DelayedCalls {
 public:
  using Clock = std::function<double()>;  // seconds

  explicit DelayedCalls(Clock clock = {});

  void Define(const std::string& method, std::function<void()> call);
  // Schedules `method` after `delaySeconds`; false (and a warning) when the
  // owner has no method of that name.
  bool Invoke(const std::string& method, double delaySeconds);
  bool IsInvoking(const std::string& method) const;
  void CancelInvoke(const std::string& method);
  // Calls every method that is due, earliest first.
  void RunDue();

  struct Pending {
    std::string method;
    double due;
  };
  std::vector<Pending> PendingCalls() const;
  double Now() const;

 private:
  Clock clock_;
  std::map<std::string, std::function<void()>> methods_;
  std::multimap<double, std::string> pending_;
};

}  // namespace Vantix
