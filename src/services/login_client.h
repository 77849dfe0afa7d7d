// LoginClient: the placeholder the services hub starts and listens to until the
// real service is built. It never raises OnLogin by itself.
// Thread: created and subscribed on the main thread; the real service raises
// OnLogin on its SDK's thread, so the hub's handlers only enqueue.
#pragma once

#include <memory>

#include "engine/event.h"
#include "services/event_args.h"

namespace Vantix {

class LoginClient {
 public:
  // The shared instance, created on first use; it lives for the process.
  static LoginClient& Instance() {
    static LoginClient* instance = new LoginClient();
    return *instance;
  }

  engine::Event<std::shared_ptr<LoginEventArgs>> OnLogin;
};

}  // namespace Vantix
