// SDKManager: the services hub. Scripts create it on first use of Instance; it
// starts the platform services, listens to their events and raises each one
// to the scripts on the main thread, once per frame.
// Thread: Instance, Init, Update and the Lua-facing events on the main thread.
// The Post* producers may be called from any thread at once (the services'
// SDK and Java threads call them); they only enqueue and never block.
// Ownership: the hub lives on its own scene object "SDKManager", which
// survives scene loads; the payloads it raises are the producers' objects.
#pragma once

#include <memory>

#include "engine/event.h"
#include "engine/object.h"
#include "engine/scene_object.h"
#include "services/event_args.h"

namespace Vantix {

class AdManager;

class SDKManager : public engine::Component {
 public:
  template <class T>
  using LuaEvent = engine::Event<SDKManager*, std::shared_ptr<T>>;

  // The hub, created with its scene object and initialised on first use;
  // a hub whose object was destroyed is replaced by a new one.
  static SDKManager* Instance();

  LuaEvent<LoginEventArgs> LuaOnLogin;
  LuaEvent<AdReadyEventArgs> LuaOnAdReady;
  LuaEvent<AdCloseEventArgs> LuaOnAdClose;
  LuaEvent<AdEarnedEventArgs> LuaOnAdEarned;
  LuaEvent<HelpMessageEventArgs> LuaOnMessageCountArrived;
  LuaEvent<InstallReferrerEvent> LuaOnInstallReferrerReceived;

  // The rewarded-ad manager, set by Init; scripts reach the ad operations through it.
  engine::Ref<AdManager> adManager;

  SDKManager();
  ~SDKManager() override;

  // Producers, from any thread: false when the payload is none or already waiting.
  bool PostLogin(std::shared_ptr<LoginEventArgs> e) const;
  bool PostAdReady(std::shared_ptr<AdReadyEventArgs> e) const;
  bool PostAdClose(std::shared_ptr<AdCloseEventArgs> e) const;
  bool PostAdEarned(std::shared_ptr<AdEarnedEventArgs> e) const;
  bool PostHelpMessage(std::shared_ptr<HelpMessageEventArgs> e) const;
  bool PostInstallReferrer(std::shared_ptr<InstallReferrerEvent> e) const;

  // Starts the services and subscribes to them; runs once per hub.
  void Init();
  bool IsInited() const { return inited_; }

  // Drains the queues in their fixed order and raises the script events.
  void Update() override;
  // The same drain, for callers that run frames by hand; returns how many
  // events were raised.
  size_t DrainQueues();

  void OnDestroy() override;

 private:
  struct Queues;
  struct Subscriptions;
  std::shared_ptr<Queues> queues_;
  std::unique_ptr<Subscriptions> subscriptions_;
  bool inited_ = false;
};

}  // namespace Vantix
