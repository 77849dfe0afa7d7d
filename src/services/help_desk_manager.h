// HelpDeskManager: the placeholder the services hub starts and listens to until the
// real service is built. It never raises OnMessageCountArrived by itself.
// Thread: created and subscribed on the main thread; the real service raises
// OnMessageCountArrived on its SDK's thread, so the hub's handlers only enqueue.
#pragma once

#include <memory>

#include "engine/event.h"
#include "services/event_args.h"

namespace Vantix {

class HelpDeskManager {
 public:
  // The shared instance, created on first use; it lives for the process.
  static HelpDeskManager& Instance() {
    static HelpDeskManager* instance = new HelpDeskManager();
    return *instance;
  }

  // Starts the service; nothing to start until the service is built.
  void Init() { inited_ = true; }
  bool IsInited() const { return inited_; }
  engine::Event<std::shared_ptr<HelpMessageEventArgs>> OnMessageCountArrived;
 private:
  bool inited_ = false;
};

}  // namespace Vantix
