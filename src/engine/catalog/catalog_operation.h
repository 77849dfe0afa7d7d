// The handle of one asynchronous catalog operation.
//
// Thread: main thread only. Copies of a handle share one operation.
// Status is None while it runs, then Succeeded or Failed, once. Result() is
// the value it produced (a default value when it failed); Error() the reason.
// Release() ends the caller's interest: the handle and all its copies become
// invalid, and what the operation held (a loaded asset's bundles) is let go.
// Releasing a running operation lets it finish unobserved: its completion
// callbacks do not run. Reading Result() of an invalid handle gives the
// default value. Awaiting: routines poll IsDone() once per frame (WaitUntil);
// tasks await OnCompleted through FromCallback. Operations still running
// when their catalog is destroyed never finish.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/block_pool.h"

namespace engine::catalog {

enum class OpStatus { None, Succeeded, Failed };

namespace op_detail {
template <class T>
struct State;
}  // namespace op_detail

template <class T>
class Operation;

namespace op_detail {
template <class T>
struct State {
  OpStatus status = OpStatus::None;
  T result{};
  std::string error;
  bool released = false;
  std::function<float()> progress;  // while running
  std::function<void()> onRelease;
  // Called with the operation itself, so no callback holds its own state alive.
  std::vector<std::function<void(Operation<T>)>> completions;
};
}  // namespace op_detail

template <class T>
class Operation {
 public:
  using StatePtr = std::shared_ptr<op_detail::State<T>>;

  Operation() = default;
  explicit Operation(StatePtr state) : state_(std::move(state)) {}

  // A new running operation. Its state comes from the block pool: loads that
  // start and end every frame reuse the state of one nobody holds any more.
  static Operation Start() {
    return Operation(std::allocate_shared<op_detail::State<T>>(PoolAllocator<op_detail::State<T>>{}));
  }

  bool IsValid() const { return state_ && !state_->released; }
  bool IsDone() const { return IsValid() && state_->status != OpStatus::None; }
  OpStatus Status() const { return IsValid() ? state_->status : OpStatus::None; }
  bool Succeeded() const { return Status() == OpStatus::Succeeded; }
  const T& Result() const {
    static const T none{};
    return IsValid() ? state_->result : none;
  }
  const std::string& Error() const {
    static const std::string none;
    return IsValid() ? state_->error : none;
  }
  // 0 to 1; 1 once done.
  float PercentComplete() const {
    if (!IsValid()) return 0;
    if (state_->status != OpStatus::None) return 1;
    return state_->progress ? state_->progress() : 0;
  }

  // Runs `callback` once the operation is done; at once when it already is.
  void OnCompleted(std::function<void(Operation)> callback) {
    if (!IsValid()) return;
    if (IsDone()) return callback(*this);
    state_->completions.push_back(std::move(callback));
  }

  void Release() {
    if (!IsValid()) return;
    state_->released = true;
    state_->completions.clear();
    if (auto release = std::exchange(state_->onRelease, nullptr)) release();
  }

  // --- For the catalog's implementation ---
  void SetProgress(std::function<float()> progress) {
    if (state_) state_->progress = std::move(progress);
  }
  void SetOnRelease(std::function<void()> onRelease) {
    if (state_) state_->onRelease = std::move(onRelease);
  }
  void Succeed(T result) { Finish(OpStatus::Succeeded, std::move(result), {}); }
  void Fail(std::string error, T result = T{}) { Finish(OpStatus::Failed, std::move(result), std::move(error)); }
  // True when nobody holds the operation any more (released before it ended).
  bool Abandoned() const { return !state_ || state_->released; }

 private:
  void Finish(OpStatus status, T result, std::string error) {
    if (!state_ || state_->status != OpStatus::None) return;
    state_->status = status;
    state_->result = std::move(result);
    state_->error = std::move(error);
    state_->progress = nullptr;
    if (state_->released) {
      // Nobody will release what it holds: let go now.
      if (auto release = std::exchange(state_->onRelease, nullptr)) release();
      return;
    }
    auto completions = std::move(state_->completions);
    for (auto& c : completions) c(*this);
  }

  StatePtr state_;
};

}  // namespace engine::catalog
