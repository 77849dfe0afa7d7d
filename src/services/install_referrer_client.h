// InstallReferrerClient: asks the application's Java side for the store's
// install referrer (vorle.VorleInstallReferrerClient) and raises the answer
// as OnReceived, which the services hub queues for the scripts. The bridge
// is the Java one when the build has a Java side and "platform.java_side" is
// on; otherwise the inert bridge, which never answers.
// Thread: main thread. The Java side answers on a Java thread: the answer is
// logged there and handed to the main thread, where OnReceived is raised.
// Ownership: one client for the process, created on first use, with its bridge.
#pragma once

#include <memory>

#include "services/event_args.h"
#include "services/main_thread_event.h"

namespace Vantix {

class IInstallReferrerBridge {
 public:
  virtual ~IInstallReferrerBridge() = default;
  virtual void Start() = 0;
  ServiceEvent<InstallReferrerEvent> OnReceived;
};

class InstallReferrerBridge : public IInstallReferrerBridge {
 public:
  static std::shared_ptr<IInstallReferrerBridge> createInstance();
  void Start() override {}
};

class InstallReferrerClient {
 public:
  static InstallReferrerClient& Instance();

  void SetBridge(std::shared_ptr<IInstallReferrerBridge> bridge);
  const std::shared_ptr<IInstallReferrerBridge>& installReferrerBridge() const { return installReferrerBridge_; }

  void Start() { installReferrerBridge_->Start(); }

  ServiceEvent<InstallReferrerEvent> OnReceived;

 private:
  InstallReferrerClient();
  std::shared_ptr<IInstallReferrerBridge> installReferrerBridge_;
  int forwardId_ = 0;
};

}  // namespace Vantix
