// The social sign-in SDK, as the host uses it. The build links one
// implementation: on this system the stand-in (social_standin.cpp), which
// initialises, signs in and answers profile requests on its own thread
// "social", following a script of outcomes (settings "social.standin.*" or
// tests). The application's identifiers are the settings "social.app_id" and
// "social.client_token"; the SDK never writes them anywhere.
// Thread: any thread may call; every callback runs on the SDK's thread.
// Exactly one callback follows each sign-in and each profile request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdk::social {

struct AccessToken {
  std::string UserId;
  std::string TokenString;
};

// The answer to a sign-in or a profile request.
struct Result {
  std::string Error;      // empty when there was none
  bool Cancelled = false;
  std::string RawResult;  // the raw response text
  std::optional<sdk::social::AccessToken> AccessToken;  // sign-in only
};
using ResultCallback = std::function<void(std::shared_ptr<const Result>)>;  // a null result is possible

enum class HttpMethod { GET, POST };

void Init(std::function<void()> initComplete, std::function<void(bool isGameShown)> onHideUnity);
bool IsInitialized();
void LogInWithReadPermissions(const std::vector<std::string>& permissions, ResultCallback done);
std::optional<AccessToken> CurrentAccessToken();
bool IsLoggedIn();
void API(const std::string& query, HttpMethod method, ResultCallback done);
void LogOut();

// The stand-in's script; a real SDK build ignores it.
struct StandInScript {
  enum class Outcome { SignedIn, Cancelled, Error, Empty, NoResult };
  Outcome login = Outcome::SignedIn;
  std::string loginError = "The user denied the request";
  std::string userId = "100000000000001";
  std::optional<std::string> profile;  // the profile's JSON; empty text is an empty answer
  std::string profileError;            // set: the profile request fails with it
  bool profileNoResult = false;
  int delayMs = 10;
};
StandInScript DefaultProfileScript();
// A sign-in outcome by its name in the setting "social.standin.login":
// "signed_in", "cancelled", "error", "empty" or "none" (no result at all);
// none for any other text.
std::optional<StandInScript::Outcome> StandInOutcomeNamed(std::string_view name);
void SetStandInScript(const StandInScript& script);
StandInScript GetStandInScript();
StandInScript StandInScriptFromSettings();
bool WaitIdle(int timeoutMs = 5000);
int LoginCount();
int ProfileRequestCount();
// Forgets the signed-in user as a new process would (tests).
void ResetStandIn();

}  // namespace sdk::social
