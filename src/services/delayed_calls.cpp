/*
 * Pending calls sit in a multimap keyed by due time, so the earliest come first and several may
 * share a time or a name. Invoke accepts only names already given to Define, and nothing runs
 * until the owner calls RunDue.
 */
#include "services/delayed_calls.h"

#include "engine/debug.h"
#include "engine/time.h"

namespace Vantix {

DelayedCalls::DelayedCalls(Clock clock) : clock_(std::move(clock)) {}

double DelayedCalls::Now() const { return clock_ ? clock_() : engine::Time::time(); }

void DelayedCalls::Define(const std::string& method, std::function<void()> call) { methods_[method] = std::move(call); }

bool DelayedCalls::Invoke(const std::string& method, double delaySeconds) {
  if (!methods_.contains(method)) {
    engine::Debug::LogWarning("Trying to Invoke method " + method + " couldn't be called.");
    return false;
  }
  // A negative delay counts as 0: at time 10, a delay of -3 is due at 10 and one of 2 at 12.
  pending_.emplace(Now() + (delaySeconds > 0 ? delaySeconds : 0), method);
  return true;
}

bool DelayedCalls::IsInvoking(const std::string& method) const {
  for (const auto& [due, name] : pending_)
    if (name == method) return true;
  return false;
}

void DelayedCalls::CancelInvoke(const std::string& method) {
  std::erase_if(pending_, [&](const auto& entry) { return entry.second == method; });
}

void DelayedCalls::RunDue() {
  const double now = Now();
  // Calls scheduled by a running call wait for a later RunDue.
  std::vector<std::string> due;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= now;) {
    due.push_back(it->second);
    it = pending_.erase(it);
  }
  // The entries have already left pending_, so a method may schedule itself again here without
  // disturbing the loop. The lookup finds every name because Invoke checked it and definitions are
  // never removed.
  for (const std::string& method : due) methods_.at(method)();
}

std::vector<DelayedCalls::Pending> DelayedCalls::PendingCalls() const {
  std::vector<Pending> out;
  for (const auto& [due, name] : pending_) out.push_back({name, due});
  return out;
}

}  // namespace Vantix
