/*
 * Turns JSON descriptions into live scene objects, for a whole scene or for one template placed in
 * the current world. A build has two passes over one parsed document: the first creates objects
 * and components and notes ids and field values, the second sets the fields, when ids can be
 * looked up. Both passes run inside a World::AwakeBatch, so objects wake with their fields already
 * set. Problems in the data are logged and counted, and the build goes on; with strict options a
 * counted problem makes the finished build be thrown away.
 */
#include "engine/scene.h"

#include <rapidjson/document.h>

#include <map>

#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/time.h"
#include "platform/json.h"

namespace engine {
namespace {

// A function-local static is constructed on first use, so a handler can be set from other static
// initialisers. It starts empty, which callers must test before calling it.
std::function<void(Scene*, LoadSceneMode)>& LoadedHandler() {
  static std::function<void(Scene*, LoadSceneMode)> handler;
  return handler;
}

// Declared ahead because BuildNested parses a template's own document.
bool ParseJson(std::string_view json, std::string_view origin, rapidjson::Document& doc);

// One builder serves one document: call BuildObject for the roots, then SetFields once. The
// document must outlive SetFields, because pending fields are kept as pointers into it, and
// `options` is kept as a pointer too.
class Builder : public FieldContext {
 public:
  explicit Builder(std::string_view origin, const BuildOptions* options = nullptr) : origin_(origin), options_(options) {}

  // Problems found so far; a strict build fails on the first.
  int problems() const { return problems_; }
  // Stays false for a build that is not strict, however many problems were counted. Nothing stops
  // at the moment of failure; callers ask after SetFields.
  bool Failed() const { return options_ && options_->strict && problems_ > 0; }

  // Creates the object, then its components, then its children by recursion. Null means the entry
  // was skipped with a warning; the loop over children ignores that, so siblings are still built.
  SceneObject* BuildObject(const rapidjson::Value& v, Transform* parent) {
    // Outside data may nest without end, or place a template inside itself.
    struct Depth {
      int& d;
      explicit Depth(int& depth) : d(++depth) {}
      // Runs on each return path, so the shared depth falls back to where it was.
      ~Depth() { --d; }
    } depth(Depth_());
    // The outermost object has depth 1, so 64 levels are built and the 65th is refused. A placed
    // template uses two levels, one for the entry and one for the template's own root.
    if (depth.d > kMaxDepth) {
      Warn("objects nest deeper than " + std::to_string(kMaxDepth) + " levels; the rest is skipped");
      return nullptr;
    }
    if (!v.IsObject()) {
      Warn("an object entry is not a JSON object");
      return nullptr;
    }
    // An entry with a template takes its content from there: "components" and "children" written
    // beside "prefab" are not read.
    if (auto p = v.FindMember("prefab"); p != v.MemberEnd() && p->value.IsString()) return BuildFromPrefab(v, p->value.GetString(), parent);
    World& world = World::Current();
    SceneObject* o = world.CreateObject(StringOr(v, "name", "GameObject"), parent);
    ApplyObjectValues(v, o);
    // With a duplicate id the later object wins. Children are built after this line, so a child
    // repeating its parent's id replaces it.
    if (auto id = v.FindMember("id"); id != v.MemberEnd() && id->value.IsInt()) ids_[id->value.GetInt()] = o;
    if (auto comps = v.FindMember("components"); comps != v.MemberEnd() && comps->value.IsArray()) {
      for (const auto& c : comps->value.GetArray()) AddComponent(o, c);
    }
    if (auto kids = v.FindMember("children"); kids != v.MemberEnd() && kids->value.IsArray()) {
      for (const auto& k : kids->value.GetArray()) BuildObject(k, &o->transform());
    }
    return o;
  }

  // Fields are set after every object exists, so references can point forward.
  void SetFields() {
    // The component reference may have become null since the first pass; its fields are then
    // dropped without a warning.
    for (auto& [component, fields] : pendingFields_) {
      Component* c = component.Get();
      if (!c) continue;
      const ComponentType* type = ComponentRegistry::FindByInstance(*c);
      for (const auto& f : fields->GetObject()) {
        std::string_view name(f.name.GetString(), f.name.GetStringLength());
        // A component whose type is not found in the registry has each of its fields reported as
        // unknown.
        const FieldInfo* field = type ? type->FindField(name) : nullptr;
        if (!field) {
          Warn("unknown field " + std::string(name) + " of " + c->TypeName());
          continue;
        }
        if (!field->set(*c, f.value, *this)) Warn("field " + std::string(name) + " of " + c->TypeName() + " has a value of the wrong shape");
      }
    }
  }

  // Knows just the ids of this builder's document, so a template and the file placing it cannot
  // refer to each other's ids. An empty type name asks for the object itself, otherwise the first
  // component with exactly that type name is returned.
  Object* ResolveObject(int id, std::string_view componentType) override {
    auto it = ids_.find(id);
    if (it == ids_.end()) return nullptr;
    SceneObject* o = it->second.Get();
    if (!o || componentType.empty()) return o;
    for (const auto& c : o->components())
      if (c->TypeName() == componentType) return c.get();
    return nullptr;
  }

  Asset* ResolveAsset(std::string_view path, std::type_index type) override {
    // A resolver given in the options replaces the built-in resources; there is no falling back to
    // them when it returns null.
    if (options_ && options_->resolveAsset) {
      Asset* a = options_->resolveAsset(path, type);
      if (!a) Warn("missing asset " + std::string(path));
      return a;
    }
    Asset* a = Resources::Load(path, type);
    if (!a) Warn("missing built-in resource " + std::string(path));
    return a;
  }

  void Warn(std::string_view message) override {
    // A strict build reports its first problem only: it stops meaning anything after that.
    if (Failed()) return;
    // Counted after the test above, so a strict build still logs the problem that makes it fail.
    ++problems_;
    Debug::LogError("[Scene] " + origin_ + ": " + std::string(message));
  }

 private:
  static std::string StringOr(const rapidjson::Value& v, const char* key, const char* fallback) {
    auto it = v.FindMember(key);
    return it != v.MemberEnd() && it->value.IsString() ? it->value.GetString() : fallback;
  }

  // Keys that are absent or of the wrong type leave the object as it is. That lets a template
  // entry override, say, just "position" and keep the template's rotation and scale.
  void ApplyObjectValues(const rapidjson::Value& v, SceneObject* o) {
    if (auto it = v.FindMember("name"); it != v.MemberEnd() && it->value.IsString()) o->SetName(it->value.GetString());
    if (auto it = v.FindMember("tag"); it != v.MemberEnd() && it->value.IsString()) o->SetTag(it->value.GetString());
    if (auto it = v.FindMember("layer"); it != v.MemberEnd() && it->value.IsInt()) o->SetLayer(it->value.GetInt());
    Vec3 vec;
    if (auto it = v.FindMember("position"); it != v.MemberEnd() && ReadFloats(it->value, &vec.x, 3)) o->transform().SetLocalPosition(vec);
    if (auto it = v.FindMember("rotation"); it != v.MemberEnd() && ReadFloats(it->value, &vec.x, 3)) o->transform().SetLocalEulerAngles(vec);
    if (auto it = v.FindMember("scale"); it != v.MemberEnd() && ReadFloats(it->value, &vec.x, 3)) o->transform().SetLocalScale(vec);
    if (auto it = v.FindMember("active"); it != v.MemberEnd() && it->value.IsBool()) o->SetActive(it->value.GetBool());
  }

  SceneObject* BuildFromPrefab(const rapidjson::Value& v, const char* path, Transform* parent) {
    Prefab* prefab = nullptr;
    if (options_ && options_->resolveAsset) {
      // An asset of another type casts to null and is reported as missing.
      prefab = dynamic_cast<Prefab*>(options_->resolveAsset(path, typeid(Prefab)));
    } else {
      prefab = Resources::LoadPrefab(path);
    }
    if (!prefab) {
      Warn(std::string("missing template ") + path);
      return nullptr;
    }
    SceneObject* o = BuildNested(*prefab, path, parent);
    if (!o) return nullptr;
    // Applied after the nested build has set its fields, so the entry's values win over the
    // template's. The id goes into the placing file's table.
    ApplyObjectValues(v, o);
    if (auto id = v.FindMember("id"); id != v.MemberEnd() && id->value.IsInt()) ids_[id->value.GetInt()] = o;
    return o;
  }

  void AddComponent(SceneObject* o, const rapidjson::Value& c) {
    auto typeIt = c.FindMember("type");
    if (!c.IsObject() || typeIt == c.MemberEnd() || !typeIt->value.IsString()) {
      Warn("a component entry has no type");
      return;
    }
    std::string typeName = typeIt->value.GetString();
    Component* component = nullptr;
    // An object already has its transform, so this entry configures the existing one instead of
    // adding a second.
    if (typeName == "Transform") {
      component = &o->transform();
    } else if (const ComponentType* type = ComponentRegistry::Find(typeName)) {
      component = o->AddComponent(type->create());
    } else {
      Warn("unknown component type " + typeName);
      return;
    }
    if (auto e = c.FindMember("enabled"); e != c.MemberEnd() && e->value.IsBool()) component->SetEnabled(e->value.GetBool());
    if (auto f = c.FindMember("fields"); f != c.MemberEnd() && f->value.IsObject()) pendingFields_.push_back({component, &f->value});
  }

  // A template placed inside this file: built with the same options, its
  // problems counted as this file's.
  SceneObject* BuildNested(const Prefab& prefab, const char* path, Transform* parent) {
    rapidjson::Document doc;
    if (!ParseJson(prefab.json(), path, doc)) {
      Warn(std::string("malformed template ") + path);
      return nullptr;
    }
    // A separate builder keeps the template's ids apart. Its SetFields must run before this
    // function returns, since the pending fields point into the local `doc`.
    Builder nested(path, options_);
    SceneObject* o = nested.BuildObject(doc, parent);
    nested.SetFields();
    // Counts as one problem here, whatever the number inside: three bad fields in the template add
    // one to this builder.
    if (nested.problems() > 0) Warn(std::string("template ") + path + " has problems");
    return o;
  }

  static constexpr int kMaxDepth = 64;
  // Shared by nested builders, so a template placing itself stops too.
  static int& Depth_() {
    static int depth = 0;
    return depth;
  }
  std::string origin_;
  const BuildOptions* options_;
  int problems_ = 0;
  std::map<int, Ref<SceneObject>> ids_;
  std::vector<std::pair<Ref<Component>, const rapidjson::Value*>> pendingFields_;
};

bool ParseJson(std::string_view json, std::string_view origin, rapidjson::Document& doc) {
  if (const auto parsed = platform::ParseJson(json, doc); !parsed) {
    Debug::LogError("[Scene] " + std::string(origin) + ": malformed JSON: " + parsed.message);
    return false;
  }
  return true;
}

}  // namespace

// Built without options, so problems are logged but the root is still returned. Null means
// malformed JSON or a root entry that was skipped.
SceneObject* InstantiateJson(std::string_view json, Transform* parent, std::string_view origin) {
  rapidjson::Document doc;
  if (!ParseJson(json, origin, doc)) return nullptr;
  World& world = World::Current();
  Builder builder(origin);
  SceneObject* root;
  {
    World::AwakeBatch batch(world);
    root = builder.BuildObject(doc, parent);
    builder.SetFields();
  }
  return root;
}

SceneObject* Instantiate(const Prefab& prefab, Transform* parent) {
  return InstantiateJson(prefab.json(), parent, prefab.name());
}

SceneObject* Instantiate(const Prefab& prefab, const Vec3& position, const Quat& rotation, Transform* parent) {
  return Instantiate(prefab, position, rotation, parent, BuildOptions{});
}

SceneObject* Instantiate(const Prefab& prefab, const Vec3& position, const Quat& rotation, Transform* parent,
                         const BuildOptions& options) {
  // Place the root before it wakes, as if it had been created there.
  rapidjson::Document doc;
  if (!ParseJson(prefab.json(), prefab.name(), doc)) return nullptr;
  World& world = World::Current();
  Builder builder(prefab.name(), &options);
  SceneObject* root;
  {
    World::AwakeBatch batch(world);
    root = builder.BuildObject(doc, parent);
    // Replaces the position and rotation read from the JSON. Fields are set afterwards, so those
    // of a "Transform" component entry on the root are applied over this placement.
    if (root) {
      root->transform().SetPosition(position);
      root->transform().SetRotation(rotation);
    }
    builder.SetFields();
    if (builder.Failed() && root) {
      // Destroyed before the batch ends: nothing of it wakes.
      world.Destroy(root);
      root = nullptr;
    }
  }
  return root;
}

Scene* SceneManager::LoadSceneFromJson(std::string_view json, LoadSceneMode mode, std::string_view origin) {
  return LoadSceneFromJson(json, mode, origin, BuildOptions{});
}

Scene* SceneManager::LoadSceneFromJson(std::string_view json, LoadSceneMode mode, std::string_view origin,
                                       const BuildOptions& options) {
  rapidjson::Document doc;
  if (!ParseJson(json, origin, doc)) return nullptr;
  if (!doc.IsObject()) {
    Debug::LogError("[Scene] " + std::string(origin) + ": a scene must be a JSON object");
    return nullptr;
  }
  World& world = World::Current();
  std::string name = doc.HasMember("name") && doc["name"].IsString() ? doc["name"].GetString() : std::string(origin);
  // Remembered so that a failed strict build can make it active again.
  Scene* previous = world.ActiveScene();
  Scene* scene = world.CreateScene(name);
  // The builder is not told about the scene and works through World::Current(), so the new scene
  // becomes active before objects are created.
  world.SetActiveScene(scene);
  // A strict build replaces the other scenes only once it has succeeded.
  auto unloadOthers = [&] {
    if (mode != LoadSceneMode::Single) return;
    for (Scene* s : world.LoadedScenes())
      if (s != scene) world.UnloadScene(s);
    Time::levelLoadTime_ = Time::time_;
  };
  // Malformed JSON has already returned by now, so it leaves the loaded scenes untouched in either
  // kind of build.
  if (!options.strict) unloadOthers();
  Builder builder(origin, &options);
  {
    World::AwakeBatch batch(world);
    if (auto objects = doc.FindMember("objects"); objects != doc.MemberEnd() && objects->value.IsArray()) {
      for (const auto& o : objects->value.GetArray()) builder.BuildObject(o, nullptr);
    }
    builder.SetFields();
    if (builder.Failed()) {
      // The old scenes are still loaded here, as a strict build has not unloaded them yet. The
      // handler is not called for a failed load.
      if (previous && previous->isLoaded) world.SetActiveScene(previous);
      world.UnloadScene(scene);
      return nullptr;
    }
    // Still inside the batch, so the old scenes are unloaded before the new objects wake.
    if (options.strict) unloadOthers();
  }
  // Called after the batch has ended, when the new objects have been woken.
  if (LoadedHandler()) LoadedHandler()(scene, mode);
  return scene;
}

Scene* SceneManager::LoadBuiltInScene(std::string_view name, LoadSceneMode mode) {
  TextAsset* text = Resources::LoadText("Scenes/" + std::string(name));
  if (!text) {
    Debug::LogError("[Scene] no built-in scene " + std::string(name));
    return nullptr;
  }
  // Copied before the asset is unloaded, because the parse below still needs the text.
  std::string json = text->text();
  Resources::UnloadAsset(text);
  return LoadSceneFromJson(json, mode, name);
}

void SceneManager::UnloadScene(Scene* scene) { World::Current().UnloadScene(scene); }

// Replaces the previous handler, as there is a single slot; an empty function turns the
// notification off.
void SceneManager::SetSceneLoadedHandler(std::function<void(Scene*, LoadSceneMode)> handler) {
  LoadedHandler() = std::move(handler);
}

}  // namespace engine
