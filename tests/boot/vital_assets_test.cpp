/*
 * Checks the loading of the data lists and scripts that the game needs first. The fakes serve
 * assets from maps, so a test makes an asset missing by leaving it out. The lists load in a fixed
 * order and stop at the first gap, while the scripts are waited for together, up to a time limit.
 */
#include "boot_fixture.h"
#include "storage/crypt.h"

namespace {

// Takes its argument by value because CryptBytes changes the bytes in place.
std::string Scrambled(std::string plain) {
  Crypt::CryptBytes(plain);
  return plain;
}

TEST_F(BootTest, LoadDataConfigStopsAtTheFirstMissingList) {
  // The map is static, and entries from an earlier test would upset the count below.
  DataResource::ConfigMap.clear();
  for (int i = 0; i < 3; ++i)
    services->configs["Assets/DataConfig/" + DataResource::kConfigNames[i] + ".asset"] =
        R"({"resConfigList":[{"shortName":"s","fileKey":"k"}]})";
  engine::Task<bool> task = DataResource::LoadDataConfig();
  Frames(10);
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_FALSE(task.Result());
  EXPECT_EQ(DataResource::ConfigMap.size(), 3u);
  EXPECT_TRUE(DataResource::ConfigMap.contains("TextAssetConfig"));
  EXPECT_FALSE(DataResource::ConfigMap.contains("ImageFileConfig"));
  // The fourth list was asked for, the fifth never.
  EXPECT_EQ(LogCount("DataResource loading Assets/DataConfig/ImageFileConfig.asset"), 1);
  EXPECT_EQ(LogCount("DataResource loading Assets/DataConfig/AudioFileConfig.asset"), 0);
  // One entry for each list that was asked for, including the missing fourth.
  EXPECT_EQ(services->crashLog.size(), 4u);
}

TEST_F(BootTest, VitalAssetsUnscrambleEveryScriptAndReleaseTheAssets) {
  // Empty lists are enough here: they let the configuration step succeed so that the scripts are
  // reached.
  for (const std::string& name : DataResource::kConfigNames)
    services->configs["Assets/DataConfig/" + name + ".asset"] = R"({"resConfigList":[]})";
  services->luaKeys = {"Assets/Lua/main.lua.bytes", "Assets/Lua/game/rules.lua.bytes"};
  services->texts["Assets/Lua/main.lua.bytes"] = Scrambled("print('main')");
  services->texts["Assets/Lua/game/rules.lua.bytes"] = Scrambled("return {}");
  world.CreateObject("init")->AddComponent<InitializeManager>();
  Frames(20);
  ASSERT_TRUE(services->luaScripts);
  ASSERT_EQ(services->luaScripts->size(), 2u);
  const auto& main = services->luaScripts->at("Assets/Lua/main.lua.bytes");
  EXPECT_EQ(std::string(main.begin(), main.end()), "print('main')");
  // One release per script, once its bytes have been copied out.
  EXPECT_EQ(services->Count("ReleaseAsset"), 2);
  EXPECT_EQ(DataResource::ConfigMap.size(), DataResource::kConfigNames.size());
}

TEST_F(BootTest, AMissingScriptEndsTheWaitWithAnErrorAfterTheLimit) {
  services->luaKeys = {"present", "absent"};
  services->texts["present"] = Scrambled("x = 1");
  // The limit is a static shared by later tests, so it is saved here and put back before the
  // ASSERT below, which could leave the function early.
  double previous = InitializeManager::kScriptWaitLimitSeconds;
  InitializeManager::kScriptWaitLimitSeconds = 0.2;
  world.CreateObject("init")->AddComponent<InitializeManager>();
  Frames(5);
  EXPECT_FALSE(services->luaScripts);  // still waiting
  Frames(20);
  InitializeManager::kScriptWaitLimitSeconds = previous;
  ASSERT_TRUE(services->luaScripts);
  // The script that did arrive is still handed over when the wait runs out.
  EXPECT_EQ(services->luaScripts->size(), 1u);
  EXPECT_FALSE(errors.empty());
}

}  // namespace
