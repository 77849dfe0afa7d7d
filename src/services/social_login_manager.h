// SocialLoginManager: signs the player in through the social sign-in SDK,
// reads the profile (name, e-mail, picture) and keeps it in player
// preferences ("social_name", "social_email", "social_picture") so that a
// later Login(false) while signed in answers at once without the network.
// Every outcome is raised as OnLogined, which the services hub queues for
// the scripts.
// Thread: main thread. The SDK answers on its own thread; those answers are
// handed to the main thread before they are handled, so the handlers, the
// preferences and OnLogined all run there.
// Ownership: one instance for the process, created on first use.
#pragma once

#include <memory>
#include <string>

#include "services/event_args.h"
#include "services/main_thread_event.h"

namespace sdk::social { struct Result; }

namespace Vantix {

class SocialLoginManager {
 public:
  static SocialLoginManager& Instance();

  static constexpr const char* kNameKey = "social_name";
  static constexpr const char* kEmailKey = "social_email";
  static constexpr const char* kPictureKey = "social_picture";

  // Initialises the SDK once; later calls do nothing.
  void Init();
  bool IsInited() const { return inited_; }

  // A new sign-in when `request` is true or nobody is signed in; otherwise
  // the cached answer at once. Always true (the answer comes as OnLogined).
  bool Login(bool request);
  bool isLogined();
  // Signs out and empties the saved profile fields.
  void Logout();

  ServiceEvent<LoginEventArgs> OnLogined;

  // The SDK's answers, on the main thread.
  void HandleResult(std::shared_ptr<const sdk::social::Result> result);
  void RequestProfileResult(std::shared_ptr<const sdk::social::Result> result);

 private:
  SocialLoginManager();
  void Raise(std::shared_ptr<LoginEventArgs> e) { OnLogined.Invoke(std::move(e)); }
  std::shared_ptr<LoginEventArgs> FromCurrentToken(const std::string& log);

  bool inited_ = false;
};

}  // namespace Vantix
