/*
 * Collects events from the sign-in, ad, help desk and install referrer services and replays them
 * to scripts on the main thread. Init subscribes handlers that only put payloads into a queue for
 * their kind; Update then drains these queues through DrainQueues and raises the matching Lua
 * event. The queues are shared between the hub and its handlers, so a payload can arrive while the
 * hub is being destroyed. OnDestroy takes the handlers off again, through the removers recorded at
 * subscription.
 */
#include "services/sdk_manager.h"

#include <exception>
#include <vector>

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/world.h"
#include "services/ad_manager.h"
#include "services/help_desk_manager.h"
#include "services/install_referrer_client.h"
#include "services/login_client.h"
#include "services/social_login_manager.h"

namespace Vantix {

// Owned jointly by the hub and each handler that captured it. A callback that arrives after the
// hub is gone still writes to live memory, and its payload is simply not raised.
struct SDKManager::Queues {
  EventQueue<LoginEventArgs> loginEventArgsQueue;
  EventQueue<AdReadyEventArgs> adReadyEventArgsQueue;
  EventQueue<AdCloseEventArgs> adCloseEventArgsQueue;
  EventQueue<AdEarnedEventArgs> adEarnedEventArgsQueue;
  EventQueue<HelpMessageEventArgs> helpMessageEventArgsQueue;
  EventQueue<InstallReferrerEvent> installReferrerEventArgsQueue;
};

// The hub's handlers on the services' events, removed when the hub goes (the
// services outlive it).
struct SDKManager::Subscriptions {
  // One entry per subscription, run in the order in which they were made.
  std::vector<std::function<void()>> removers;
  ~Subscriptions() {
    for (auto& remove : removers) remove();
  }
};

namespace {

// A handle, not an owner: once the hub's object is destroyed Get gives null, and Instance builds a
// new hub.
engine::Ref<SDKManager> g_instance;

void DoNothing(SDKManager*, const auto&) {}

// Subscribes `handler` to `event` and remembers how to take it off again.
template <class E, class H>
void Subscribe(std::vector<std::function<void()>>& removers, E& event, H handler) {
  // The remover keeps a reference to the event, so the event must outlive it; an event that can go
  // earlier needs a guard like the one Init puts around the ad removers.
  int id = event.Add(std::move(handler));
  removers.push_back([&event, id] { event.Remove(id); });
}

// Raises one script event per payload; a failing script handler is logged
// and the drain goes on with the next payload.
template <class T, class Before, class After>
size_t DrainInto(EventQueue<T>& queue, SDKManager* hub, SDKManager::LuaEvent<T>& event, Before before, After after) {
  // The catch sits inside the callback, so Drain does not see a failing handler. After an
  // exception from before or from the event, after is skipped for that payload.
  return queue.Drain([&](std::shared_ptr<T> payload) {
    try {
      before(*payload);
      event.Invoke(hub, payload);
      after();
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("[SDKManager] event handler failed: ") + e.what());
    }
  });
}

}  // namespace

SDKManager* SDKManager::Instance() {
  if (SDKManager* existing = g_instance.Get()) return existing;
  engine::World& world = engine::World::Current();
  engine::SceneObject* holder = world.CreateObject("SDKManager");
  world.MarkSurvivesSceneLoads(holder);
  SDKManager* created = holder->AddComponent<SDKManager>();
  // Stored before Init runs, so a service that asks for the hub while starting gets this one and
  // does not create a second.
  g_instance = created;
  created->Init();
  return created;
}

// The queues exist from construction on, so the Post methods can be used before Init.
SDKManager::SDKManager() : queues_(std::make_shared<Queues>()), subscriptions_(std::make_unique<Subscriptions>()) {
  LuaOnLogin.Add(DoNothing<std::shared_ptr<LoginEventArgs>>);
  LuaOnAdReady.Add(DoNothing<std::shared_ptr<AdReadyEventArgs>>);
  LuaOnAdClose.Add(DoNothing<std::shared_ptr<AdCloseEventArgs>>);
  LuaOnAdEarned.Add(DoNothing<std::shared_ptr<AdEarnedEventArgs>>);
  LuaOnMessageCountArrived.Add(DoNothing<std::shared_ptr<HelpMessageEventArgs>>);
  LuaOnInstallReferrerReceived.Add(DoNothing<std::shared_ptr<InstallReferrerEvent>>);
}

// Defined here because destroying the unique_ptr needs the complete Subscriptions type, which the
// header only declares.
SDKManager::~SDKManager() = default;

bool SDKManager::PostLogin(std::shared_ptr<LoginEventArgs> e) const { return queues_->loginEventArgsQueue.Enqueue(std::move(e)); }
bool SDKManager::PostAdReady(std::shared_ptr<AdReadyEventArgs> e) const { return queues_->adReadyEventArgsQueue.Enqueue(std::move(e)); }
bool SDKManager::PostAdClose(std::shared_ptr<AdCloseEventArgs> e) const { return queues_->adCloseEventArgsQueue.Enqueue(std::move(e)); }
bool SDKManager::PostAdEarned(std::shared_ptr<AdEarnedEventArgs> e) const { return queues_->adEarnedEventArgsQueue.Enqueue(std::move(e)); }
bool SDKManager::PostHelpMessage(std::shared_ptr<HelpMessageEventArgs> e) const {
  return queues_->helpMessageEventArgsQueue.Enqueue(std::move(e));
}
bool SDKManager::PostInstallReferrer(std::shared_ptr<InstallReferrerEvent> e) const {
  return queues_->installReferrerEventArgsQueue.Enqueue(std::move(e));
}

void SDKManager::Init() {
  if (inited_) return;
  // Set before the services start, so a nested call to Init returns at once.
  inited_ = true;
  auto& removers = subscriptions_->removers;
  // The handlers hold the queues, not the hub: a service calling back from its
  // thread never reaches a destroyed component.
  std::shared_ptr<Queues> q = queues_;
  // Both sign-in sources below use this handler, so their logins share one queue and reach scripts
  // through LuaOnLogin alike.
  auto enqueueLogin = [q](std::shared_ptr<LoginEventArgs> e) { q->loginEventArgsQueue.Enqueue(std::move(e)); };

  SocialLoginManager::Instance().Init();
  Subscribe(removers, SocialLoginManager::Instance().OnLogined, enqueueLogin);
  Subscribe(removers, LoginClient::Instance().OnLogin, enqueueLogin);

  AdManager* ads = AdManager::Instance();
  adManager = ads;
  {
    // Held to the end of the block, covering the three subscriptions and the wrapping of their
    // removers.
    auto lock = ads->LockEvents();
    Subscribe(removers, ads->OnAdReady, [q](std::shared_ptr<AdReadyEventArgs> e) { q->adReadyEventArgsQueue.Enqueue(std::move(e)); });
    Subscribe(removers, ads->OnAdClose, [q](std::shared_ptr<AdCloseEventArgs> e) { q->adCloseEventArgsQueue.Enqueue(std::move(e)); });
    Subscribe(removers, ads->OnAdEarned, [q](std::shared_ptr<AdEarnedEventArgs> e) { q->adEarnedEventArgsQueue.Enqueue(std::move(e)); });
    // Taking these handlers off later must hold the same lock.
    for (size_t i = removers.size() - 3; i < removers.size(); ++i) {
      // The loop wraps the last three removers: with the two login entries before them, the size
      // is 5 and i runs from 2 to 4. A further ad subscription in this block needs the 3 raised
      // too. The weak reference covers an ad manager destroyed before the hub, whose events must
      // then not be touched.
      removers[i] = [ref = engine::Ref<AdManager>(ads), remove = std::move(removers[i])] {
        if (AdManager* manager = ref.Get()) {
          auto held = manager->LockEvents();
          remove();
        }
      };
    }
  }

  HelpDeskManager::Instance().Init();
  Subscribe(removers, HelpDeskManager::Instance().OnMessageCountArrived,
            [q](std::shared_ptr<HelpMessageEventArgs> e) { q->helpMessageEventArgsQueue.Enqueue(std::move(e)); });

  Subscribe(removers, InstallReferrerClient::Instance().OnReceived, [q](std::shared_ptr<InstallReferrerEvent> e) {
    // The log line below reads the payload, so an empty one has to leave first.
    if (!e) return;
    engine::Debug::Log(engine::Format("SDKManager: InstallReferrer: code={0} data={1}", e->Code, e->Data));
    q->installReferrerEventArgsQueue.Enqueue(std::move(e));
  });
}

size_t SDKManager::DrainQueues() {
  Queues& q = *queues_;
  auto none = [](const auto&) {};
  auto nothing = [] {};
  size_t count = 0;
  // Each queue is drained before the next begins, so events of different kinds reach scripts in
  // this order and not in order of arrival.
  count += DrainInto(q.loginEventArgsQueue, this, LuaOnLogin, none, nothing);
  count += DrainInto(q.adReadyEventArgsQueue, this, LuaOnAdReady, none, nothing);
  count += DrainInto(q.adCloseEventArgsQueue, this, LuaOnAdClose, [](const AdCloseEventArgs& e) {
    engine::Debug::Log(engine::Format("[SDKManager] LuaOnAdClose: Reward={0}, Message={1}", e.Reward, e.Message));
  }, nothing);
  count += DrainInto(q.adEarnedEventArgsQueue, this, LuaOnAdEarned, [](const AdEarnedEventArgs& e) {
    engine::Debug::Log(engine::Format("[SDKManager] LuaOnAdEarned: currency={0}, revenue={1}, network={2}", e.currency, e.revenue, e.network));
  }, nothing);
  count += DrainInto(q.helpMessageEventArgsQueue, this, LuaOnMessageCountArrived, none, nothing);
  // The log line runs once per payload, and only after the script event returned without an
  // exception.
  count += DrainInto(q.installReferrerEventArgsQueue, this, LuaOnInstallReferrerReceived, none,
                     [] { engine::Debug::Log("InstallReferrer Queue Invoke."); });
  return count;
}

void SDKManager::Update() {
  DrainQueues();
}

// Destroying the subscriptions runs the removers; the queues stay until their last holder lets go.
void SDKManager::OnDestroy() { subscriptions_.reset(); }

}  // namespace Vantix
