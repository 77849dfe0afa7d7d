#include "services/social_login_manager.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/debug.h"
#include "engine/format.h"
#include "engine/main_thread.h"
#include "engine/player_prefs.h"
#include "platform/json.h"
#include "platform/sdk/social.h"

namespace Vantix {
namespace {

using engine::Debug;
using engine::PlayerPrefs;
using ResultPtr = std::shared_ptr<const sdk::social::Result>;

// Hands an SDK answer to `handle` on the main thread.
template <class Handle>
sdk::social::ResultCallback OnMainThread(Handle handle) {
  // The outer lambda runs on the SDK's thread, so it only moves the shared result into a posted
  // task. The handler is called on the singleton, so no object pointer has to outlive the request.
  return [handle](ResultPtr result) {
    engine::MainThread::Post([handle, result = std::move(result)] { (SocialLoginManager::Instance().*handle)(result); });
  };
}

// Member `name` of the profile: text as it is, an object or array as
// compact JSON; missing, none or empty gives empty text.
std::string Member(const rapidjson::Document& profile, const char* name) {
  // FindMember may only be called on an object; a profile that failed to parse, or is an array or
  // a number, ends here.
  if (!profile.IsObject()) return {};
  auto it = profile.FindMember(name);
  if (it == profile.MemberEnd() || it->value.IsNull()) return {};
  if (it->value.IsString()) return it->value.GetString();
  // An object such as {"data":{"url":"x"}} is returned as that same text; numbers and booleans are
  // written out here too.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  it->value.Accept(writer);
  return buffer.GetString();
}

// The order matters: a null result cannot be read, and an error text outranks a cancel. Empty text
// means that none of the three applied.
std::string ErrorAnswer(const sdk::social::Result* result, const char* what) {
  if (!result) return std::string(what) + " Null Response";
  if (!result->Error.empty()) return std::string(what) + " Error - Check log for details\nError Response:\n" + result->Error;
  if (result->Cancelled) return std::string(what) + " Cancelled - Check log for details";
  return {};
}

}  // namespace

SocialLoginManager& SocialLoginManager::Instance() {
  static SocialLoginManager* instance = new SocialLoginManager();  // callbacks may arrive during exit
  return *instance;
}

SocialLoginManager::SocialLoginManager() {
  OnLogined.Add([](std::shared_ptr<LoginEventArgs>) {});
}

void SocialLoginManager::Init() {
  if (inited_) return;
  // Set before the SDK call, so it records that the start was requested, not that it has
  // completed.
  inited_ = true;
  sdk::social::Init(
      [] {
        Debug::Log(engine::Format("OnInitCompleteCalled IsLoggedIn='{0}' IsInitialized='{1}'", sdk::social::IsLoggedIn(),
                                  sdk::social::IsInitialized()));
      },
      [](bool isGameShown) { Debug::Log(engine::Format("Is game shown: {0}", isGameShown)); });
}

bool SocialLoginManager::isLogined() {
  auto token = sdk::social::CurrentAccessToken();
  // A token without a user id counts as signed out, which makes Login(false) start a new sign-in.
  return token && !token->UserId.empty();
}

std::shared_ptr<LoginEventArgs> SocialLoginManager::FromCurrentToken(const std::string& log) {
  auto e = std::make_shared<LoginEventArgs>();
  // Both callers have settled on success before coming here, so Result is not derived from the
  // token; the token only supplies the ids.
  e->Result = true;
  if (auto token = sdk::social::CurrentAccessToken()) {
    e->UserId = token->UserId;
    e->AccessToken = token->TokenString;
  }
  e->Log = log;
  return e;
}

bool SocialLoginManager::Login(bool request) {
  if (request || !isLogined()) {
    sdk::social::LogInWithReadPermissions({"public_profile", "email"}, OnMainThread(&SocialLoginManager::HandleResult));
    return true;
  }
  Debug::Log("Login cached status");
  // The ids come from the live token, while name, e-mail and picture are whatever
  // RequestProfileResult last stored or Logout emptied.
  auto e = FromCurrentToken("Login cached status");
  e->Name = PlayerPrefs::GetString(kNameKey);
  e->Email = PlayerPrefs::GetString(kEmailKey);
  e->Picture = PlayerPrefs::GetString(kPictureKey);
  Raise(std::move(e));
  return true;
}

void SocialLoginManager::HandleResult(ResultPtr result) {
  if (!result) {
    Debug::Log("Login Null Response");
    auto e = std::make_shared<LoginEventArgs>();
    e->Log = "Login Null Response";
    return Raise(std::move(e));
  }
  const bool hasToken = result->AccessToken.has_value();
  std::string message = ErrorAnswer(result.get(), "Login");
  // An empty raw response changes only the message; it does not stop the profile request below.
  if (message.empty() && result->RawResult.empty()) message = "Login Empty Response";
  if (message.empty()) {
    const std::string userId = hasToken ? result->AccessToken->UserId : std::string();
    message = engine::Format("Login Success Response='{0}' UserId='{1}'", result->RawResult, userId);
    // The raw response stays out of the log: only the user id is written.
    Debug::Log(engine::Format("Login Success UserId='{0}'", userId));
  } else {
    Debug::Log(message);
  }
  // The token decides here, not the message. This path raises nothing itself, because
  // RequestProfileResult raises the event once the profile has answered.
  if (sdk::social::IsLoggedIn() && hasToken) {
    sdk::social::API("/me?fields=name,email,picture", sdk::social::HttpMethod::GET,
                     OnMainThread(&SocialLoginManager::RequestProfileResult));
    return;
  }
  // Result follows the token alone, so a cancelled sign-in without one reports false and carries
  // the reason in Log.
  auto e = std::make_shared<LoginEventArgs>();
  e->Result = hasToken;
  e->Log = message;
  e->RawResult = result->RawResult;
  Raise(std::move(e));
}

void SocialLoginManager::RequestProfileResult(ResultPtr result) {
  Debug::Log("Request profile result");
  if (std::string error = ErrorAnswer(result.get(), "Profile"); !error.empty()) {
    Debug::Log(error);
    auto e = std::make_shared<LoginEventArgs>();
    e->Log = error;
    return Raise(std::move(e));
  }
  const std::string profileText = result->RawResult.empty() ? "{}" : result->RawResult;
  const std::string message =
      result->RawResult.empty() ? "Profile Empty Response" : engine::Format("Profile Success Response='{0}'", result->RawResult);
  Debug::Log(message);
  rapidjson::Document profile;
  if (!platform::ParseJson(profileText, profile)) Debug::LogWarning("Request profile result: the profile is not JSON");
  auto e = FromCurrentToken(message);
  e->RawResult = profileText;
  e->Name = Member(profile, "name");
  e->Email = Member(profile, "email");
  e->Picture = Member(profile, "picture");
  PlayerPrefs::SetString(kNameKey, e->Name);
  PlayerPrefs::SetString(kEmailKey, e->Email);
  PlayerPrefs::SetString(kPictureKey, e->Picture);
  Raise(std::move(e));
}

// Raises no event. The stored fields carry no user id, so they are emptied to keep them out of the
// next user's cached answer.
void SocialLoginManager::Logout() {
  sdk::social::LogOut();
  PlayerPrefs::SetString(kNameKey, "");
  PlayerPrefs::SetString(kEmailKey, "");
  PlayerPrefs::SetString(kPictureKey, "");
}

}  // namespace Vantix
