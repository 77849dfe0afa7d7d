// A world with the log captured, for the visual helpers' tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/asset.h"
#include "engine/component_registry.h"
#include "engine/render/camera.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/log.h"

namespace visual_test {

class VisualTest : public ::testing::Test {
 protected:
  VisualTest() {
    platform::Logger::SetConsoleEnabled(false);
    engine::RegisterEngineComponents();
    engine::Tweens::KillAll();
    engine::Tweens::Advance(0);
    engine::Screen::SetResolution(1080, 2070);
    logId_ = platform::Logger::Subscribe([this](std::string_view m, std::string_view, platform::LogType type) {
      if (type != platform::LogType::Log) errors.emplace_back(m);
    });
  }
  ~VisualTest() override {
    engine::Tweens::KillAll();
    engine::Tweens::Advance(0);
    world.DestroyAll();
    platform::Logger::Unsubscribe(logId_);
  }

  // An object with a rect transform of `size` under `parent`.
  engine::SceneObject* Element(const std::string& name, engine::Vec2 size, engine::Transform* parent = nullptr) {
    engine::SceneObject* o = world.CreateObject(name, parent);
    o->AddComponent<engine::RectTransform>()->sizeDelta = size;
    return o;
  }
  // A root canvas covering a screen of width × height.
  engine::Canvas* MakeCanvas(int width, int height) {
    engine::SceneObject* o = world.CreateObject("Canvas");
    auto* canvas = o->AddComponent<engine::Canvas>();
    o->AddComponent<engine::RectTransform>();
    canvas->UpdateLayout(width, height);
    return canvas;
  }

  engine::World world;
  std::vector<std::string> errors;

 private:
  int logId_ = 0;
};

}  // namespace visual_test
