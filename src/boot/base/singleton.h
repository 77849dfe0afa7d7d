// Singleton bases for the host's managers, and a two-level dictionary.
// Thread: main thread only. T is always the deriving class itself.
//
// Scene-component bases hold their instance as a Ref, so an instance whose
// component was destroyed reads as none. Derived classes put their own
// creation work in AwakeSingleton(), which runs only for the instance that
// registered.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "engine/application.h"
#include "engine/debug.h"
#include "engine/world.h"

namespace singleton_detail {
// "Vantix::AnalyticsManager" -> full "Vantix.AnalyticsManager", short "AnalyticsManager".
std::string FullTypeName(const engine::Component& c);
std::string ShortTypeName(const engine::Component& c);
void NameHolder(engine::Component& c);
}  // namespace singleton_detail

// For managers placed in the start scene: the first instance wins and survives scene loads.
template <class T>
class SingletonInSceneDontDestroy : public engine::Component {
 public:
  static inline engine::Ref<T> Instance;

  void Awake() override {
    if (Instance) {
      // A second copy (a scene loaded again) removes its whole object at once.
      sceneObject()->world().Destroy(sceneObject());
      return;
    }
    Instance = static_cast<T*>(this);
    singleton_detail::NameHolder(*this);
    sceneObject()->world().MarkSurvivesSceneLoads(sceneObject());
    AwakeSingleton();
  }

 protected:
  virtual void AwakeSingleton() {}
};

// For managers that belong to one scene: later copies stay alive but unregistered.
template <class T>
class SingletonInScene : public engine::Component {
 public:
  static inline engine::Ref<T> Instance;

  void Awake() override {
    if (Instance) return;
    Instance = static_cast<T*>(this);
    singleton_detail::NameHolder(*this);
    AwakeSingleton();
  }
  void OnDestroy() override {
    if (Instance.Get() == this) {
      engine::Debug::Log(engine::Format("destroying singleton {0}", singleton_detail::FullTypeName(*this)));
      Instance = nullptr;
    }
    DestroySingleton();
  }

 protected:
  virtual void AwakeSingleton() {}
  virtual void DestroySingleton() {}
};

namespace singleton_detail {
template <class T>
T* FindOrCreate(engine::Ref<T>& kept, bool survive) {
  if (!engine::Application::isPlaying()) return nullptr;
  if (kept) return kept.Get();
  engine::World& world = engine::World::Current();
  if (T* found = world.FindObjectOfType<T>()) {
    kept = found;
    return found;
  }
  engine::SceneObject* holder = world.CreateObject("");
  T* created = holder->AddComponent<T>();
  engine::Debug::Log(engine::Format("creating singleton {0}", FullTypeName(*created)));
  NameHolder(*created);
  kept = created;
  if (survive) world.MarkSurvivesSceneLoads(holder);
  return created;
}
}  // namespace singleton_detail

// Found or created on demand; a created one survives scene loads.
template <class T>
class SingletonMonoDontDestroy : public engine::Component {
 public:
  static T* Instance() { return singleton_detail::FindOrCreate(_singleton, true); }

 private:
  static inline engine::Ref<T> _singleton;
};

// Found or created on demand, per scene.
template <class T>
class SingletonMono : public engine::Component {
 public:
  static T* Instance() { return singleton_detail::FindOrCreate(_singleton, false); }
  static bool exists() { return static_cast<bool>(_singleton); }

  void OnDestroy() override {
    if (_singleton.Get() == this) {
      engine::Debug::Log(engine::Format("destroying singleton {0}", singleton_detail::FullTypeName(*this)));
      _singleton = nullptr;
    }
  }

 private:
  static inline engine::Ref<T> _singleton;
};

// A plain object made on first use and kept for the process.
template <class T>
class Singleton {
 public:
  static T& Instance() {
    static T* instance = new T();
    return *instance;
  }
};

// A dictionary from K1 to inner dictionaries from K2 to V.
template <class K1, class K2, class V>
class MultiKeyDictionary : public std::unordered_map<K1, std::unordered_map<K2, V>> {
 public:
  // Indexing with an absent k1 adds an empty inner dictionary.
  std::unordered_map<K2, V>& operator[](const K1& k1) { return std::unordered_map<K1, std::unordered_map<K2, V>>::operator[](k1); }
  // Never creates anything.
  bool ContainsKey(const K1& k1, const K2& k2) const {
    auto it = this->find(k1);
    return it != this->end() && it->second.contains(k2);
  }
};
