/*
 * Loads prefabs, texts, textures, sprites, audio and scenes through the loader and checks what is
 * held while they are in use and what is left afterwards. Loads finish over several frames: a test
 * either awaits the returned task or runs frames until its callback has set a variable. Three
 * measures recur: the store's references to an asset, the references to a bundle, and the loader's
 * count of loads in progress. They must return to zero after success, failure and release alike.
 * The last tests cover lifetimes: a key whose text changes, an operation that has ended, and a
 * catalog that goes first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "content/loader_fixture.h"
#include "engine/ui.h"

namespace {

using engine::Quat;
using engine::SceneObject;
using engine::Vec3;
using tembra::test::LoaderTest;

// Encodes three bytes as four characters of six bits each and fills a short end with '='. "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter: where char is signed, a byte from 0x80 up would become negative
    // and spoil the neighbouring bits. PNG data has such bytes.
    uint32_t g = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += kAlphabet[(g >> (6 * k)) & 63];
  }
  // One or two bytes are left here. The missing ones count as zero bits, and with a single byte
  // the third character is '=' too.
  if (i < bytes.size()) {
    uint32_t g = uint8_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(g >> 18) & 63];
    out += kAlphabet[(g >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(g >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The prefix test is exact about case, so "assets/x" gets a second folder in front. A key that
// already starts with "Assets/" is unchanged, and an empty one becomes the bare prefix.
TEST(AddressableLoaderKeyTest, PackagedKeysStartWithAssets) {
  const struct {
    const char* key;
    const char* validated;
  } cases[] = {{"UI/Win", "Assets/UI/Win"}, {"Assets/UI/Win", "Assets/UI/Win"}, {"", "Assets/"}, {"assets/x", "Assets/assets/x"}};
  for (const auto& c : cases) EXPECT_EQ(AddressableLoader::ValidateFileKey(c.key), c.validated) << c.key;
}

// A template held loaded keeps the sprite its instances showed: the next
// instance gets the same sprite, and the sprite goes with the template.
TEST_F(LoaderTest, AHeldTemplateKeepsWhatItsInstancesNamedUntilItGoes) {
  // This handle keeps the template loaded between the rounds; without it the template would go
  // with the first instance.
  auto held = store().LoadAsset<engine::Prefab>("Assets/UI/Win.prefab.json");
  ASSERT_TRUE(FramesUntil([&] { return held.IsDone(); }));
  ASSERT_TRUE(held.Succeeded());
  engine::Ref<engine::Sprite> firstSprite;
  for (int round = 0; round < 2; ++round) {
    SceneObject* win = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {}, nullptr, {}, Quat{}));
    ASSERT_NE(win, nullptr) << round;
    engine::Sprite* sprite = win->GetComponent<engine::Image>()->sprite.Get();
    ASSERT_NE(sprite, nullptr) << round;
    // The one reference belongs to the instance. After that is destroyed the count is 0, yet the
    // sprite stays loaded because the template still names it.
    EXPECT_EQ(store().References(sprite), 1) << "the template keeps it loaded without holding a reference";
    if (round == 0) firstSprite = engine::Ref<engine::Sprite>(sprite);
    EXPECT_EQ(sprite, firstSprite.Get()) << "the same sprite, not one made again";
    AddressableLoader::Destroy(win);
    Frames(1);
    EXPECT_TRUE(firstSprite) << round;
    EXPECT_EQ(store().References(firstSprite.Get()), 0);
  }
  // The template and its sprite, the latter with no reference of its own.
  EXPECT_EQ(store().LoadedCount(), 2u);
  store().Release(held.Result());
  // Both go at once within Release; no frame is run in between.
  EXPECT_FALSE(firstSprite) << "it went with the template";
  EXPECT_EQ(store().LoadedCount(), 0u);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

TEST_F(LoaderTest, PrefabByKeyIsPlacedLocallyUnderItsParentAndHoldsItsAssets) {
  SceneObject* parentObject = world.CreateObject("Parent");
  // The parent is moved off the origin so that local and world positions differ: {10, 0, 0} plus
  // the local {1, 2, 3} is {11, 2, 3}.
  parentObject->transform().SetPosition({10, 0, 0});
  SceneObject* win = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {}, &parentObject->transform(), {1, 2, 3}, Quat{}));
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->transform().parent(), &parentObject->transform());
  EXPECT_EQ(win->transform().localPosition(), (Vec3{1, 2, 3}));
  EXPECT_EQ(win->transform().position(), (Vec3{11, 2, 3}));
  ASSERT_EQ(win->transform().children().size(), 1u);
  auto* image = win->GetComponent<engine::Image>();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->sprite.Get(), nullptr);
  EXPECT_EQ(image->sprite->pixelSize(), (engine::Vec2{4, 3}));
  EXPECT_EQ(store().References(image->sprite.Get()), 1);
  EXPECT_GT(BundleRefs("ui"), 0);
  // The loader keeps a record of the instance, and Destroy uses it to give back what the instance
  // holds.
  EXPECT_EQ(AddressableLoader::releasableSceneObjects().size(), 1u);
  EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0);

  // These references do not keep their objects alive; they turn false once the object is gone, so
  // they can be tested after the destruction.
  engine::Ref<engine::Image> imageRef(image);
  engine::Ref<engine::Sprite> spriteRef(image->sprite);
  AddressableLoader::Destroy(win);
  Frames(1);
  EXPECT_FALSE(imageRef);
  EXPECT_FALSE(spriteRef);  // its last holder went
  EXPECT_TRUE(AddressableLoader::releasableSceneObjects().empty());
  EXPECT_EQ(store().LoadedCount(), 0u);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

// The reference is tried first, and the key, with "Assets/" in front, only when that yields no
// object. The log line names both as the caller gave them.
TEST_F(LoaderTest, AReferenceThatMakesNothingFallsBackToTheKeyWithAssetsInFront) {
  SceneObject* win = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {"Assets/UI/NoSuch.prefab.json"}, nullptr,
                                                         {0, 0, 0}, Quat{}));
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->name(), "Win");
  bool logged = false;
  for (const auto& l : logs) logged |= l == "Addressable LoadPrefab UI/Win.prefab.json, Assets/UI/NoSuch.prefab.json";
  EXPECT_TRUE(logged);
  // Through a reference that names the template, no fallback is needed.
  SceneObject* plain = Await(AddressableLoader::LoadPrefab("ignored", {"Assets/UI/Plain.prefab.json"}, nullptr, {}, Quat{}));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->name(), "Plain");
}

// The loader has no record of this object, so Destroy has to fall back on destroying it in the
// world.
TEST_F(LoaderTest, DestroyOfAnObjectTheCatalogDidNotMakeDestroysItDirectly) {
  SceneObject* own = world.CreateObject("Own");
  engine::Ref<SceneObject> ref(own);
  AddressableLoader::Destroy(own);
  Frames(1);
  EXPECT_FALSE(ref);
}

TEST_F(LoaderTest, TextOfEncryptedDataIsDecryptedAndOtherTextIsUnchanged) {
  std::string scrambled = R"({"level": 3})";
  // Changes the string in place, so the plain text is written out again in the table below.
  Crypt::CryptBytes(scrambled);
  const struct {
    const char* key;
    std::optional<std::string> text;
  } cases[] = {{"Data/Cfg.bytes", std::string(R"({"level": 3})")},
               {"Assets/Data/Cfg.bytes", std::string(R"({"level": 3})")},
               {"Other/Cfg.bytes", scrambled},
               {"Data/Missing.bytes", std::nullopt}};
  for (const auto& c : cases) {
    // Two levels: the outer one tells whether the callback ran, the inner one whether there was a
    // text. A missing file must still call back, with an empty inner value.
    std::optional<std::optional<std::string>> got;
    AddressableLoader::LoadText(c.key, {}, [&](std::optional<std::string> text) { got = std::move(text); });
    ASSERT_TRUE(FramesUntil([&] { return got.has_value(); })) << c.key;
    // The file under Data/ is decrypted whether or not its key carries the prefix, while the one
    // under Other/ comes back exactly as it is stored, still scrambled.
    EXPECT_EQ(*got, c.text) << c.key;
  }
  // Only the text left the loader: nothing stays held.
  EXPECT_EQ(store().LoadedCount(), 0u);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

// Here the key decides and the reference is not used: it names a prefab, yet the text asset of the
// key is returned.
TEST_F(LoaderTest, AsyncLoadsGoByKeyWithoutCounting) {
  auto task = AddressableLoader::LoadAssetAsync<engine::TextAsset>("Assets/Other/Cfg.bytes", {"Assets/UI/Plain.prefab.json"});
  // Looked at while the task is still held and not yet awaited: this way of loading leaves the
  // counter alone.
  EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0);
  engine::TextAsset* text = Await(std::move(task));
  ASSERT_NE(text, nullptr);
  // Scrambling keeps the length, so the stored bytes are as many as those of the plain text.
  EXPECT_EQ(text->bytes().size(), std::string(R"({"level": 3})").size());
  AddressableLoader::Release(text);
  EXPECT_EQ(Await(AddressableLoader::LoadAssetAsync<engine::TextAsset>("Assets/Other/None.bytes", {})), nullptr);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

TEST_F(LoaderTest, TextureByAMissingKeyIsNullAfterALookupWithoutACatalogError) {
  // The optional separates a callback that has not run from one that delivered null.
  std::optional<engine::Texture2D*> got;
  AddressableLoader::LoadTexture("Art/none.png", {}, [&](engine::Texture2D* t) { got = t; });
  ASSERT_TRUE(FramesUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, nullptr);
  // A texture that does not exist is a normal answer and logs nothing, unlike a prefab key that
  // names nothing, which logs an error.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0);

  got.reset();
  AddressableLoader::LoadTexture("Art/tex.png", {}, [&](engine::Texture2D* t) { got = t; });
  ASSERT_TRUE(FramesUntil([&] { return got.has_value(); }));
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->width(), 8);
  AddressableLoader::Release(*got);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

TEST_F(LoaderTest, LoadsOfOneKeyShareOneAssetWithAReferenceEach) {
  engine::Sprite* first = nullptr;
  engine::Sprite* second = nullptr;
  // Both requests are made before any frame runs, so the second joins a load in progress. Each is
  // still counted, and each needs its own Release.
  AddressableLoader::LoadSprite("Assets/Art/icon.png", {}, [&](engine::Sprite* s) { first = s; });
  AddressableLoader::LoadSprite("Assets/Art/icon.png", {}, [&](engine::Sprite* s) { second = s; });
  ASSERT_TRUE(FramesUntil([&] { return first && second; }));
  EXPECT_EQ(first, second);
  EXPECT_EQ(store().References(first), 2);
  engine::Ref<engine::Texture2D> texture(first->texture());
  AddressableLoader::Release(first);
  // One holder is left, so the sprite and the texture beneath it have to stay.
  EXPECT_TRUE(texture);
  AddressableLoader::Release(second);
  EXPECT_FALSE(texture);  // the last reference freed the sprite and its texture
  EXPECT_EQ(BundleRefs("ui"), 0);
}

TEST_F(LoaderTest, BadInputYieldsNullWithOneLineAndRestoresTheCounters) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {{"a key that names nothing", "UI/NoSuch.prefab.json"},
               {"a template with an unknown component", "UI/UnknownComponent.prefab.json"},
               {"a template naming an unknown asset", "UI/UnknownAsset.prefab.json"},
               {"a template showing a damaged image", "UI/DamagedSprite.prefab.json"}};
  for (const auto& c : cases) {
    errors.clear();
    // Counting live objects finds a half-built instance left behind by a failed load, which the
    // store's and the bundle's counts would not show.
    const size_t liveBefore = engine::Object::LiveCount();
    SceneObject* object = Await(AddressableLoader::LoadPrefab(c.key, {}, nullptr, {}, Quat{}));
    Frames(1);
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_FALSE(errors.empty()) << c.name;
    // A failure may be logged at more than one level, but the number of lines stays bounded.
    EXPECT_LE(errors.size(), 3u) << c.name;  // the problem, and what it made fail
    EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0) << c.name;
    EXPECT_EQ(engine::Object::LiveCount(), liveBefore) << c.name;
    EXPECT_EQ(store().LoadedCount(), 0u) << c.name;
    EXPECT_EQ(BundleRefs("ui"), 0) << c.name;
  }
  // A damaged image on its own.
  std::optional<engine::Sprite*> sprite;
  AddressableLoader::LoadSprite("Assets/Art/damaged.png", {}, [&](engine::Sprite* s) { sprite = s; });
  ASSERT_TRUE(FramesUntil([&] { return sprite.has_value(); }));
  EXPECT_EQ(*sprite, nullptr);
}

TEST_F(LoaderTest, AudioClipsKnowTheirLengthAndADamagedOneIsNull) {
  std::optional<engine::AudioClip*> clip, cut;
  AddressableLoader::LoadAudioClip("Assets/Audio/beep.wav", {}, [&](engine::AudioClip* c) { clip = c; });
  AddressableLoader::LoadAudioClip("Assets/Audio/cut.wav", {}, [&](engine::AudioClip* c) { cut = c; });
  ASSERT_TRUE(FramesUntil([&] { return clip.has_value() && cut.has_value(); }));
  ASSERT_NE(*clip, nullptr);
  EXPECT_EQ((*clip)->channels(), 2);
  EXPECT_EQ((*clip)->frequency(), 8000);
  // The length is in seconds and does not depend on the number of channels: at 8000 Hz, half a
  // second is 4000 samples for each of the two.
  EXPECT_FLOAT_EQ((*clip)->length(), 0.5f);
  EXPECT_EQ(*cut, nullptr);
  // The single error belongs to the damaged clip; the good one, loaded at the same time, logs
  // nothing and is not affected.
  EXPECT_EQ(errors.size(), 1u);
  AddressableLoader::Release(*clip);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

TEST_F(LoaderTest, ARemoteBundleThatCannotBeFetchedYieldsNoScene) {
  serveMode = "bad";  // every copy fails its check
  std::optional<SceneInstance> got;
  AddressableLoader::LoadScene({"Assets/Scenes/Far.json"}, engine::LoadSceneMode::Additive, [&](SceneInstance s) { got = s; });
  ASSERT_TRUE(FramesUntil([&] { return got.has_value(); }));
  // The callback runs even on failure, with an instance that has no scene, and the loading flag
  // and the list of scenes are cleared as well. Without that, later loads would go on warning
  // about a scene load.
  EXPECT_EQ(got->scene(), nullptr);
  EXPECT_FALSE(AddressableLoader::isLoadingScene());
  EXPECT_TRUE(AddressableLoader::loadedScenes().empty());
}

TEST_F(LoaderTest, ALoadDuringASceneLoadWarnsAndStillCompletes) {
  // Keeps the scene load going long enough for the prefab load to fall inside it.
  serveMode = "slow";
  std::optional<SceneInstance> scene;
  AddressableLoader::LoadScene({"Assets/Scenes/Far.json"}, engine::LoadSceneMode::Additive, [&](SceneInstance s) { scene = s; });
  EXPECT_TRUE(AddressableLoader::isLoadingScene());
  SceneObject* plain = Await(AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}));
  EXPECT_NE(plain, nullptr);
  ASSERT_TRUE(FramesUntil([&] { return scene.has_value(); }));
  ASSERT_NE(scene->scene(), nullptr);
  EXPECT_EQ(scene->name, "Far");
  EXPECT_FALSE(AddressableLoader::isLoadingScene());
  const std::string warning = "Loading UI/Plain.prefab.json while loading scene";
  // The warning goes to two places, the engine's log and the crash-reporting log. It is only a
  // warning: the prefab was still delivered.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), warning), warnings.end());
  EXPECT_NE(std::find(crashLog.begin(), crashLog.end(), warning), crashLog.end());

  // Unloading it through the loader releases what it held.
  std::optional<std::string> unloaded;
  // Scenes are unloaded by name, and the callback gets the same name back.
  AddressableLoader::UnloadScene("Far", [&](std::string name) { unloaded = name; });
  ASSERT_TRUE(FramesUntil([&] { return unloaded.has_value(); }));
  EXPECT_EQ(*unloaded, "Far");
  // The copy kept by the test sees the unload too: its scene is null from then on.
  EXPECT_EQ(scene->scene(), nullptr);
  EXPECT_EQ(BundleRefs("far"), 0);
}

// The callback comes although nothing was loaded, so a caller that waits for it does not hang, and
// neither the flags nor the counter stay raised.
TEST_F(LoaderTest, UnloadOfASceneNeverLoadedOnlyCallsBack) {
  std::optional<std::string> got;
  AddressableLoader::UnloadScene("Nowhere", [&](std::string name) { got = name; });
  ASSERT_TRUE(FramesUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, "Nowhere");
  EXPECT_FALSE(AddressableLoader::isUnloadingScene());
  EXPECT_FALSE(AddressableLoader::isLoadingScene());
  EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0);
}

TEST_F(LoaderTest, TrackingASpriteTwiceReleasesTheFirstAndClearSpritesReleasesOnce) {
  SceneObject* holder = world.CreateObject("Holder");
  auto* image = holder->AddComponent<engine::Image>();
  engine::Sprite* sprite = nullptr;
  AddressableLoader::LoadSprite("Assets/Art/icon.png", {}, [&](engine::Sprite* s) { sprite = s; });
  ASSERT_TRUE(FramesUntil([&] { return sprite != nullptr; }));
  // Loads the sprite again just for a second reference. The callback needs nothing from it, as it
  // is the same sprite.
  AddressableLoader::LoadSprite("Assets/Art/icon.png", {}, [&](engine::Sprite*) {});
  Frames(2);
  ASSERT_EQ(store().References(sprite), 2);

  image->sprite = sprite;
  AddressableLoader::TrackSprite(image);
  AddressableLoader::TrackSprite(image);  // releases the sprite of the first call
  // Each tracking takes over one reference. The second call for the same image gives up the first
  // one's, so the count goes from 2 to 1 and one tracker remains.
  EXPECT_EQ(store().References(sprite), 1);
  ASSERT_EQ(AddressableLoader::imageTrackers().size(), 1u);

  // Only sprites whose image is gone are released here. Releasing this one would take it away from
  // an image still showing it.
  AddressableLoader::ClearSprites();  // the image lives: nothing happens
  EXPECT_EQ(store().References(sprite), 1);
  world.Destroy(holder);
  Frames(1);
  AddressableLoader::ClearSprites();
  EXPECT_TRUE(AddressableLoader::imageTrackers().empty());
  EXPECT_EQ(store().LoadedCount(), 0u);
  // Nothing is tracked any more, so a second release, which would log an error, must not happen.
  AddressableLoader::ClearSprites();
  EXPECT_TRUE(errors.empty());
  AddressableLoader::TrackSprite(nullptr);
  EXPECT_TRUE(AddressableLoader::imageTrackers().empty());
}

TEST_F(LoaderTest, SpriteFromADataAddress) {
  const std::string png = tembra::test::PngOf(5, 7, {1, 1, 0, 1});
  engine::Sprite* sprite = AddressableLoader::LoadSpriteByBase64("data:image/png;base64," + Base64(png));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->pixelSize(), (engine::Vec2{5, 7}));
  EXPECT_EQ(sprite->texture()->width(), 5);
  // The sprite is made straight from the bytes and not by the catalog, so the store has no
  // reference count for it.
  EXPECT_FALSE(store().Owns(sprite));
  // Three ways to fail: no comma to end the header, characters outside the base64 alphabet, and
  // well-formed base64 that holds no image. All are reported by the same exception type.
  for (const char* bad : {"no comma here", "data:image/png;base64,@@@@", "data:image/png;base64,QUJD"}) {
    EXPECT_THROW(AddressableLoader::LoadSpriteByBase64(bad), std::invalid_argument) << bad;
  }
}

TEST_F(LoaderTest, ACallbackThatThrowsIsIgnored) {
  int calls = 0;
  AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}, [&](SceneObject*) {
    ++calls;
    throw std::runtime_error("script failure");
  });
  AddressableLoader::LoadText("Other/Cfg.bytes", {}, [&](std::optional<std::string>) {
    ++calls;
    // Not derived from std::exception, so there is no message to log. The loader has to catch this
    // kind separately, and its line ends without a reason.
    throw 42;
  });
  ASSERT_TRUE(FramesUntil([&] { return calls == 2; }));
  // The counter has to come down even though the callback threw; otherwise the loader would seem
  // busy for good.
  EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0);
  // Each failure is logged for the callback's author; the loader goes on.
  EXPECT_NE(std::find(errors.begin(), errors.end(), "[Addressable]a load's callback failed: script failure"), errors.end());
  EXPECT_NE(std::find(errors.begin(), errors.end(), "[Addressable]a load's callback failed"), errors.end());
  SceneObject* after = Await(AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}));
  EXPECT_NE(after, nullptr);
}

TEST_F(LoaderTest, LoggingForwardsTheLogToTheCrashReportingLog) {
  AddressableLoader::EnableLogging();
  // A second registration would forward every line twice; the count of 1 below rules that out.
  AddressableLoader::EnableLogging();  // once only
  engine::Debug::Log("a line for the crash log");
  std::optional<std::string> text;
  AddressableLoader::LoadText("Other/Cfg.bytes", {}, [&](std::optional<std::string> t) { text = std::move(t); });
  ASSERT_TRUE(FramesUntil([&] { return text.has_value(); }));
  // A frame for what is already logged to be forwarded before logging is switched off.
  Frames(1);
  AddressableLoader::DisableLogging();
  engine::Debug::Log("not forwarded");
  Frames(1);
  EXPECT_EQ(std::count(crashLog.begin(), crashLog.end(), "a line for the crash log"), 1);
  // The line names the asset by its full key, with the "Assets/" that the caller left out.
  EXPECT_NE(std::find(crashLog.begin(), crashLog.end(), "Loading asset Assets/Other/Cfg.bytes"), crashLog.end());
  EXPECT_EQ(std::find(crashLog.begin(), crashLog.end(), "not forwarded"), crashLog.end());
}

TEST_F(LoaderTest, AfterUseTheUnusedAssetSweepLeavesEveryBundleUnreferenced) {
  // Taken before anything is loaded, so the comparison at the end covers instances, scene and
  // assets together.
  const size_t liveBefore = engine::Object::LiveCount();
  SceneObject* a = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {}, nullptr, {}, Quat{}));
  SceneObject* b = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {}, nullptr, {}, Quat{}));
  ASSERT_TRUE(a && b);
  std::optional<SceneInstance> scene;
  AddressableLoader::LoadScene({"Assets/Scenes/Level.json"}, engine::LoadSceneMode::Additive, [&](SceneInstance s) { scene = s; });
  ASSERT_TRUE(FramesUntil([&] { return scene.has_value(); }));
  ASSERT_NE(scene->scene(), nullptr);
  EXPECT_GT(BundleRefs("ui"), 0);

  // One instance destroyed behind the loader's back, the other by the loader;
  // the scene unloaded by the engine.
  world.Destroy(a);
  AddressableLoader::Destroy(b);
  engine::SceneManager::UnloadScene(scene->scene());
  // The frame completes the destruction; the sweep then finds the loader's records of objects that
  // are gone and gives back what they held.
  Frames(1);
  AddressableLoader::ClearUnusedAssets();
  Frames(1);
  EXPECT_EQ(BundleRefs("ui"), 0);
  EXPECT_EQ(BundleRefs("far"), 0);
  EXPECT_EQ(store().LoadedCount(), 0u);
  EXPECT_TRUE(AddressableLoader::releasableSceneObjects().empty());
  EXPECT_EQ(engine::Object::LiveCount(), liveBefore);
}

// The key is the loader's own from the call on: the caller's text may change
// or go while the load waits (here, for a reference in a bundle that cannot be
// fetched) before it tries the key.
TEST_F(LoaderTest, TheKeyLoadedAfterAWaitIsTheOneGivenWhateverBecameOfItsText) {
  // Makes the reference's bundle fail after a wait, so the load must still have the key when it
  // turns to it.
  serveMode = "bad";
  const std::string longName(120, 'n');  // too long for the loader's own room once "Assets/" is in front
  const struct {
    const char* name;
    std::string key;
    const char* made;  // the object's name, or null for none
  } cases[] = {
      {"a key by the key rule", "UI/Win.prefab.json", "Win"},
      {"a packaged key", "Assets/UI/Plain.prefab.json", "Plain"},
      {"a long key that fits before the rule only", longName.substr(0, 115), nullptr},
      {"a longer key", longName + "/" + longName, nullptr},
  };
  for (const auto& c : cases) {
    errors.clear();
    logs.clear();
    std::string text = c.key;
    engine::Task<SceneObject*> load =
        AddressableLoader::LoadPrefab(text, {"Assets/Scenes/Far.json"}, nullptr, {}, Quat{});
    // If the load had completed at once, the change of text below would come too late to prove
    // anything.
    EXPECT_FALSE(load.IsCompleted()) << c.name << ": the reference's bundle is fetched first";
    // Overwrites the text at its old length, which leaves it in the same storage, so a load that
    // had kept a view of it would now read '#' characters.
    text.assign(text.size(), '#');
    SceneObject* object = Await(std::move(load));
    if (c.made) {
      ASSERT_NE(object, nullptr) << c.name;
      EXPECT_EQ(object->name(), c.made) << c.name;
      AddressableLoader::Destroy(object);
    } else {
      EXPECT_EQ(object, nullptr) << c.name;
      // For the long keys no object can show which key was tried, so the error must contain the
      // original text in full. The first is 115 characters, or 122 with "Assets/" in front; the
      // second is 241 before the prefix.
      const std::string missing = "[Catalog] no asset has the key " + AddressableLoader::ValidateFileKey(c.key);
      EXPECT_NE(std::find(errors.begin(), errors.end(), missing), errors.end()) << c.name;
    }
    // The log line has the key as it was given, before the prefix rule was applied.
    const std::string tried = "Addressable LoadPrefab " + c.key + ", Assets/Scenes/Far.json";
    EXPECT_NE(std::find(logs.begin(), logs.end(), tried), logs.end()) << c.name;
    EXPECT_EQ(AddressableLoader::assetLoadingCount(), 0) << c.name;
    Frames(1);
  }
}

// The operation of an instance that ended stays ended: however its records are
// reused by later instances of the template, nothing done through a copy kept
// by an old callback reaches them.
TEST_F(LoaderTest, AnEndedInstancesOperationNeverReachesALaterInstance) {
  SceneObject* first = Await(AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(AddressableLoader::releasableSceneObjects().size(), 1u);
  // A copy, since the loader's own record goes when the instance is destroyed.
  engine::catalog::Operation<SceneObject*> old = AddressableLoader::releasableSceneObjects()[0].operation;
  AddressableLoader::Destroy(first);
  Frames(1);
  int oldCallbacks = 0;
  // Several rounds give the records of ended instances repeated chances to be used again.
  for (int round = 0; round < 3; ++round) {
    SceneObject* next = Await(AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}));
    ASSERT_NE(next, nullptr) << round;
    engine::Ref<SceneObject> nextRef(next);
    EXPECT_FALSE(old.IsValid()) << round;
    EXPECT_EQ(old.Result(), nullptr) << round;
    // On an ended operation this must not register anything: if it reached the record now used by
    // the later instance, the callback would run and be counted below.
    old.OnCompleted([&](engine::catalog::Operation<SceneObject*>) { ++oldCallbacks; });
    // The riskier call of the two: acting on a reused record, it would destroy the new instance.
    old.Release();
    Frames(1);
    EXPECT_TRUE(nextRef) << round << ": the later instance is untouched";
    EXPECT_TRUE(store().IsInstance(next)) << round;
    AddressableLoader::Destroy(next);
    Frames(1);
    EXPECT_FALSE(nextRef) << round;
  }
  EXPECT_EQ(oldCallbacks, 0);
  EXPECT_EQ(store().LoadedCount(), 0u);
  EXPECT_EQ(BundleRefs("ui"), 0);
}

// A catalog that goes while instances live leaves their objects in the world,
// and the operations the loader still tracks let go of nothing afterwards.
TEST_F(LoaderTest, InstancesOutliveTheirCatalogAndTheirOperationsGoInert) {
  SceneObject* a = Await(AddressableLoader::LoadPrefab("UI/Win.prefab.json", {}, nullptr, {}, Quat{}));
  SceneObject* b = Await(AddressableLoader::LoadPrefab("UI/Plain.prefab.json", {}, nullptr, {}, Quat{}));
  ASSERT_TRUE(a && b);
  engine::Ref<SceneObject> aRef(a), bRef(b);
  ASSERT_EQ(AddressableLoader::releasableSceneObjects().size(), 2u);
  // The global pointer is cleared before the catalog itself goes, so that nothing finds a
  // destroyed catalog through it.
  engine::catalog::Catalog::SetInstance(nullptr);
  catalog.reset();
  EXPECT_TRUE(aRef && bRef);
  // The loader still lists both instances, but their operations know that the catalog is gone.
  for (const auto& tracked : AddressableLoader::releasableSceneObjects()) EXPECT_FALSE(tracked.operation.IsValid());
  // With the catalog alive this would release the instances. Here it can only drop the records,
  // and the objects stay.
  AddressableLoader::ClearReleasableSceneObjects();
  EXPECT_TRUE(AddressableLoader::releasableSceneObjects().empty());
  Frames(1);
  EXPECT_TRUE(aRef && bRef) << "nothing of a gone catalog destroys them";
  AddressableLoader::Destroy(a);  // without a catalog: destroyed as any object
  Frames(1);
  EXPECT_FALSE(aRef);
  // The other object is left alone: without the catalog, each instance lives and ends on its own.
  EXPECT_TRUE(bRef);
}

}  // namespace
