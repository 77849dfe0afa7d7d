// PlatformOperation: an engine operation handle that stands for one of the
// platform's begin/end operations (platform/net/async_op.h).
//
// A step arms it, starts the platform operation with Callback() and the handle
// itself as state, and returns it; when the platform completes, the handle
// remembers the platform's own handle (for End*) and continues the chain.
// Thread: as AsyncOperation. The platform handle is written before Complete(),
// so the step that follows reads it through the PendingResult hand-off.
#pragma once

#include "netlib/async_operation.h"
#include "platform/net/async_op.h"

namespace NetLib {

class PlatformOperation : public AsyncOperation {
 public:
  // The platform handle to pass to End*, valid once the operation completed.
  platform::net::AsyncOp* Platform = nullptr;

  // The callback to give to every Begin*: a plain function, so copying it
  // into the platform's std::function never allocates.
  static const platform::net::AsyncCallback& Callback() {
    static const platform::net::AsyncCallback cb = &PlatformOperation::OnComplete;
    return cb;
  }

  // The completed operation that the step about to run must finish; rethrows
  // an engine-side failure.
  static PlatformOperation& Pending(AsyncOperation* op) {
    auto& p = *static_cast<PlatformOperation*>(op);
    p.End();
    return p;
  }

 private:
  static void OnComplete(platform::net::AsyncOp* op) {
    auto* self = static_cast<PlatformOperation*>(op->State());
    self->Platform = op;
    self->Complete();
  }
};

}  // namespace NetLib
