#include "boot/startup_components.h"

#include <cmath>

#include "boot/application_manager.h"
#include "boot/base/project_config.h"
#include "boot/startup_services.h"
#include "engine/component_registry.h"
#include "engine/shader.h"
#include "engine/time.h"
#include "storage/crypt.h"

using engine::Debug;
using engine::FromCallback;
using engine::NextFrame;
using engine::Task;

// ---- InitializeManager ----

Task<void> InitializeManager::LoadVitalAssets() {
  // The initial scene may be replaced while this waits: never touch `this` then.
  engine::Ref<InitializeManager> self(this);
  StartupServices& services = StartupServices::Current();
  co_await DataResource::LoadDataConfig();
  if (!self) co_return;

  // Awaitables are named locals: temporaries holding lambdas inside a
  // co_await expression are not destroyed reliably by every compiler.
  FromCallback<std::vector<std::string>> locate{
      [&services](std::function<void(std::vector<std::string>)> done) { services.LocateKeysWithLabel("Lua", done); }};
  std::vector<std::string> keys = co_await locate;
  if (!self) co_return;
  // Counter, assets and scripts are shared with the load callbacks, which may still run after this
  // coroutine has returned early or stopped waiting; plain locals would be gone by then.
  auto pending = std::make_shared<int>(static_cast<int>(keys.size()));
  auto kept = std::make_shared<std::vector<engine::Ref<engine::TextAsset>>>();
  auto map = std::make_shared<ScriptMap>();
  for (const std::string& key : keys) {
    services.LoadTextAsset(key, [key, pending, kept, map](engine::TextAsset* asset) {
      if (!asset) {
        Debug::LogError("[InitializeManager] script asset missing: " + key);
        return;
      }
      --*pending;
      kept->push_back(asset);
      // A copy, because CryptBytes works in place and the asset's own bytes should stay as loaded.
      std::vector<uint8_t> bytes = asset->bytes();
      Crypt::CryptBytes(bytes);
      (*map)[key] = std::move(bytes);
    });
  }
  // Checked once a frame against unscaled time: a wait begun at 12 with the limit of 30 ends on
  // the first frame at or after 42. If the scripts have all arrived already, no frame is spent
  // here.
  double waitUntil = engine::Time::unscaledTime() + kScriptWaitLimitSeconds;
  while (*pending > 0) {
    if (engine::Time::unscaledTime() >= waitUntil) {
      Debug::LogError(engine::Format("[InitializeManager] {0} scripts did not load; starting without them", *pending));
      break;
    }
    co_await NextFrame{};
    if (!self) co_return;  // the initial scene was replaced meanwhile
  }
  // The map holds its own bytes, so the assets can go before the host starts; a Ref that has
  // become empty is skipped.
  for (auto& asset : *kept)
    if (asset) services.ReleaseAsset(asset.Get());
  services.LuaInitialize(std::move(*map));
}

// ---- DataResource ----

Task<bool> DataResource::LoadDataConfig() {
  // Lists load one after another, and those stored before a missing one stay in ConfigMap.
  // "SceneConfig" becomes "Assets/DataConfig/SceneConfig.asset".
  StartupServices& services = StartupServices::Current();
  for (const std::string& name : kConfigNames) {
    std::string key = "Assets/DataConfig/" + name + ".asset";
    Debug::Log("DataResource loading " + key);
    // Written before the load begins, so after a crash the last entry names the list being loaded.
    services.CrashLog("DataResource loading " + key);
    FromCallback<std::shared_ptr<ResConfigList>> load{
        [&services, key](std::function<void(std::shared_ptr<ResConfigList>)> done) { services.LoadResConfigList(key, done); }};
    std::shared_ptr<ResConfigList> list = co_await load;
    if (!list) co_return false;
    ConfigMap[name] = std::move(list);
  }
  co_return true;
}

// ---- LoadingBackground ----

namespace {

// A sprite of this component's own over a copy of the built-in texture: the
// background of the next initial scene loads while this one is still alive,
// and unloading shared built-in sprites here would blank the new one.
engine::Sprite* OwnSprite(const std::string& path) {
  engine::Sprite* shared = engine::Resources::LoadSprite(path);
  if (!shared || !shared->texture()) return nullptr;
  auto texture = std::make_unique<engine::Texture2D>(shared->texture()->width(), shared->texture()->height());
  texture->pixels() = shared->texture()->pixels();
  engine::Texture2D* own = engine::Resources::Adopt(std::move(texture));
  engine::Vec4 r = shared->rect();
  // The sprite points at the adopted texture, so both must be destroyed later; OnDestroy does that
  // through the image.
  return engine::Resources::Adopt(std::make_unique<engine::Sprite>(own, r.x, r.y, r.z, r.w));
}

}  // namespace

void LoadingBackground::Awake() {
  engine::Image* bg = m_bgTrans ? m_bgTrans->sceneObject()->GetComponent<engine::Image>() : nullptr;
  if (bg && !bg->sprite) bg->sprite = OwnSprite(m_bgImageName);
  if (engine::Image* title = m_title.Get()) {
    title->sprite = OwnSprite(StartupServices::Current().GetTitleLogo());
    // Comes after the sprite is assigned, since the native size is taken from it.
    title->SetNativeSize();
  }
}

void LoadingBackground::OnDestroy() {
  auto unload = [](engine::Image* image) {
    if (!image || !image->sprite) return;
    // The texture goes first because it is reached through the sprite.
    engine::Resources::Destroy(image->sprite->texture());
    engine::Resources::Destroy(image->sprite.Get());
    image->sprite = nullptr;
  };
  unload(m_bgTrans ? m_bgTrans->sceneObject()->GetComponent<engine::Image>() : nullptr);
  unload(m_title.Get());
}

// ---- GraphicsSettings ----

void GraphicsSettings::Update() {
  m_causticTime += engine::Time::deltaTime();
  ApplyCaustics();
}

void GraphicsSettings::ApplyCaustics() {
  // Without textures or with a non-positive rate there is no cycle to show.
  if (m_causticTextures.empty() || !(m_causticFps > 0)) return;
  double f = 1.0 / m_causticFps;
  double period = f * static_cast<double>(m_causticTextures.size() * 3);
  // Remainder by floor, which keeps m from going negative even for a negative time.
  double m = m_causticTime - period * std::floor(m_causticTime / period);
  int c = static_cast<int>(std::floor(m / f));
  int frames = static_cast<int>(m_causticTextures.size() * 3);
  if (c >= frames) c = frames - 1;  // rounding at the cycle's end
  engine::Shader::SetGlobalTexture("_CausticTex", m_causticTextures[static_cast<size_t>(c / 3)].Get());
  engine::Shader::SetGlobalVector("_CausticTex_ST", m_causticScalingOffset);
  float channel = static_cast<float>(c % 3);
  engine::Shader::SetGlobalVector("_CausticLerp", {channel, channel + 1, static_cast<float>((m - f * c) / f), m_causticIntensity});
}

// Shader globals outlast the component, so the last texture and intensity would stay in effect if
// not cleared here.
void GraphicsSettings::OnDisable() {
  engine::Shader::SetGlobalTexture("_CausticTex", nullptr);
  engine::Shader::SetGlobalVector("_CausticLerp", {0, 0, 0, 0});
}

// ---- DebugInfo ----

void DebugInfo::Awake() {
  if (auto* t = infoText.Get()) t->text = "v" + ProjectConfig::CLIENT_CODE_VERSION();
}

void DebugInfo::SetInfo(const std::string& info) {
  _info = info;
  if (auto* t = infoText.Get()) t->text = info;
}

// Built from _info rather than the label's present text, so a second code replaces the first
// instead of piling up.
void DebugInfo::SetErrorCode(const std::string& code) {
  if (auto* t = infoText.Get()) t->text = _info + "\n" + code;
}

void RegisterStartupComponents() {
  using engine::ComponentRegistry;
  using engine::Field;
  ComponentRegistry::Register<ApplicationManager>("ApplicationManager", {Field("_initScene", &ApplicationManager::_initScene)});
  ComponentRegistry::Register<InitializeManager>("InitializeManager");
  ComponentRegistry::Register<LoadingBackground>(
      "LoadingBackground", {Field("m_bgTrans", &LoadingBackground::m_bgTrans), Field("m_title", &LoadingBackground::m_title),
                            Field("m_bgImageName", &LoadingBackground::m_bgImageName)});
  ComponentRegistry::Register<GraphicsSettings>(
      "GraphicsSettings",
      {Field("m_causticTextures", &GraphicsSettings::m_causticTextures), Field("m_causticFps", &GraphicsSettings::m_causticFps),
       Field("m_causticIntensity", &GraphicsSettings::m_causticIntensity),
       Field("m_causticScalingOffset", &GraphicsSettings::m_causticScalingOffset)});
  ComponentRegistry::Register<DebugInfo>("DebugInfo", {Field("infoText", &DebugInfo::infoText)});
  RegisterPreInitComponents();
}
