// LoadUrlImage against the development server's image addresses on loopback.
#include <map>
#include <mutex>

#include "cdn_fixture.h"
#include "content/addressable_loader.h"
#include "content/cdn_loader.h"
#include "content/cdn_writer.h"
#include "content/load_url_image.h"
#include "dev_server.h"
#include "engine/catalog/catalog_fixture.h"
#include "engine/frame_loop.h"
#include "engine/world.h"
#include "platform/path_helper.h"
#include "storage/string_helper.h"
#include "support/image_files.h"
#include "support/loopback_http_server.h"
#include "support/worker_pool_gate.h"

namespace cdn_test {
namespace {

// One call of an image callback. The caller number is the one given to Recorder, so a test can
// tell who was answered when several requests share an address. The sprite pointer is borrowed: it
// dies with the component that made it, so read it before destroying that component.
struct Answer {
  int caller;
  bool ok;
  engine::Sprite* sprite;
  int64_t status;
};

// Gives each test its own server, world and frame loop. Callbacks append to answers_ while a test
// runs frames through FramesUntil, so the vector shows both what each caller got and in which
// order.
class LoadUrlImageTest : public CdnTest {
 protected:
  LoadUrlImageTest() {
    server_ = std::make_unique<DevServer>(DevServerOptions{});
    server_->Start();
  }
  ~LoadUrlImageTest() override {
    // Destroy requests are carried out by a frame, so one has to run here, while the server and
    // answers_ still exist.
    world_.DestroyAll();
    loop_.RunFrame(1.0f / 60);
    // This and the catalog instance are process-wide. A failed ASSERT leaves a test before its own
    // cleanup, so both are cleared here too, or the next test would start with them.
    LoadUrlImage::PlaceholderConfig = nullptr;
    AddressableLoader::Reset();
    engine::catalog::Catalog::SetInstance(nullptr);
    engine::web::ConfigureClient({});  // closes pooled connections before the server goes
    server_.reset();
  }
  // The size in the path selects the picture: Path(8, 6) gives /images/generated/8x6.png, which
  // the server answers with a PNG of 8 by 6 pixels. Different sizes are therefore different
  // addresses, and different cache entries.
  std::string Path(int w, int h) const { return "/images/generated/" + std::to_string(w) + "x" + std::to_string(h) + ".png"; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server_->HttpPort()) + path; }
  // Takes the bare path, not the full address that the loader uses as its key.
  int Requests(const std::string& path) const { return server_->FileRequests("GET", path); }

  LoadUrlImage::ImageCallback Recorder(int caller) {
    // The callback holds a plain pointer to the fixture, so it must not be called once the fixture
    // is gone.
    return [this, caller](bool ok, engine::Sprite* sprite, int64_t status) { answers_.push_back({caller, ok, sprite, status}); };
  }
  // Runs frames until `done`, bounded in time.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the first frame, so one that already holds runs no frame at
    // all.
    while (!done() && std::chrono::steady_clock::now() < end) {
      loop_.RunFrame(1.0f / 60);
      // Gives the network and worker threads time to get on between two frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more, so a condition met during the last sleep still counts. The predicate is
    // called many times and must have no side effects.
    return done();
  }
  // Every disk copy encoded and written (the writer keeps call order).
  void WaitForWrites() {
    // A copy that is still being encoded has not reached the writer yet. The marker below would
    // overtake it, so running saves have to drop to zero first.
    ASSERT_TRUE(FramesUntil([] { return LoadUrlImage::SavesRunning() == 0; }));
    bool flushed = false;
    // A marker write. Its callback comes after those of the writes queued earlier, so from then on
    // a missing cache file means it was not written, not that it is late.
    CDNWriter::WriteFileBytesAsync((root_ / "flush").string(), Bytes("x"), [&](bool) { flushed = true; });
    ASSERT_TRUE(FramesUntil([&] { return flushed; }));
  }

  // The loop is built from the world, so the world has to be declared first; it is then also
  // destroyed last of the two.
  engine::World world_;
  engine::FrameLoop loop_{world_};
  // Held by pointer so the destructor can stop the server at a chosen point, after the pooled
  // connections are closed.
  std::unique_ptr<DevServer> server_;
  std::vector<Answer> answers_;
};

TEST_F(LoadUrlImageTest, CallersOfOneAddressShareOneDownloadInArrivalOrder) {
  const std::string url = Url(Path(8, 6));
  // No frame runs between the two calls, so the second one finds the first download still under
  // way and has to join it.
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), false, "", nullptr);
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(2), false, "", nullptr);
  EXPECT_TRUE(answers_.empty());
  // The two log lines tell the branches apart: the first call started a download, the second found
  // one running for the same address.
  EXPECT_TRUE(Logged("[LoadUrlImage] 下载" + url)) << LogText();
  EXPECT_TRUE(Logged("[LoadUrlImage] 已经在下载了" + url)) << LogText();
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 2; }));
  ASSERT_EQ(answers_[0].caller, 1);
  ASSERT_EQ(answers_[1].caller, 2);
  for (const Answer& a : answers_) {
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 0);
    ASSERT_NE(a.sprite, nullptr);
    // Same pointer for both callers: the body was decoded once and the sprite is shared, not made
    // per caller.
    EXPECT_EQ(a.sprite, answers_[0].sprite);
  }
  engine::Sprite* sprite = answers_[0].sprite;
  ASSERT_NE(sprite->texture(), nullptr);
  EXPECT_EQ(sprite->texture()->width(), 8);
  EXPECT_EQ(sprite->texture()->height(), 6);
  EXPECT_EQ(sprite->pixelSize().x, 8);
  EXPECT_EQ(Requests(Path(8, 6)), 1);
  // The memory cache is keyed by the full address. The entry in _downloading must be gone by now,
  // or a later call would queue behind a download that has already ended.
  EXPECT_EQ(LoadUrlImage::_textures.at(url).Get(), sprite->texture());
  EXPECT_TRUE(LoadUrlImage::_downloading.empty());

  // From memory, before the call returns, with no request.
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(3), false, "", nullptr);
  ASSERT_EQ(answers_.size(), 3u);
  EXPECT_TRUE(answers_[2].ok);
  EXPECT_EQ(answers_[2].sprite, sprite);
  EXPECT_TRUE(Logged("[LoadUrlImage] 有缓存" + url));
  EXPECT_EQ(Requests(Path(8, 6)), 1);
  // Only the memory cache: nobody asked for the disk.
  WaitForWrites();
  EXPECT_FALSE(fs::exists(LoadUrlImage::UrlImagePath(url)));
}

TEST_F(LoadUrlImageTest, AFailedDownloadReachesEveryCallerWithItsStatusAndTheNextCallTriesAgain) {
  struct Case {
    const char* name;
    std::string url;
    int64_t status;
  };
  // An error answer from the server passes its code on, here 404. A body that cannot be decoded
  // and a refused connection have no such code and both report 0, so callers must look at ok and
  // not at the status alone.
  const Case cases[] = {
      {"missing image", Url("/images/missing.png"), 404},
      {"a body that is no image", Url("/api/banner"), 0},
      {"nothing listening", "http://127.0.0.1:1/images/x.png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two callers in each of two attempts share one download per attempt, which is why the count
    // for the missing image ends at 2 and not 4.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      // Without clearing both, the second round would pass on the answers and log lines of the
      // first.
      answers_.clear();
      log_.clear();
      // The disk cache is asked for on purpose: the check after the loop then shows that a failed
      // download leaves no file behind.
      LoadUrlImage::Instance()->LoadSprite(c.url, Recorder(1), true, "", nullptr);
      LoadUrlImage::Instance()->LoadSprite(c.url, Recorder(2), true, "", nullptr);
      // A second attempt is a new download, not an answer from a cache.
      EXPECT_TRUE(Logged("[LoadUrlImage] 下载" + c.url)) << LogText();
      ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 2; }));
      for (const Answer& a : answers_) {
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.sprite, nullptr);
        EXPECT_EQ(a.status, c.status);
      }
      EXPECT_EQ(answers_[0].caller, 1);
      // Matches the start of the line only, since the text behind it differs from case to case.
      EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                              [](auto& l) { return l.rfind("[LoadUrlImage] DownloadImage error ", 0) == 0; }))
          << LogText();
    }
    EXPECT_FALSE(fs::exists(LoadUrlImage::UrlImagePath(c.url)));
  }
  EXPECT_EQ(Requests("/images/missing.png"), 2);
}

TEST_F(LoadUrlImageTest, TheDiskCacheKeepsTheImageForALaterRun) {
  const std::string url = Url(Path(12, 4));
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  ASSERT_TRUE(answers_[0].ok);
  WaitForWrites();
  const std::string file = LoadUrlImage::UrlImagePath(url);
  // The file name is the MD5 of the whole address, host and port included. The second half of this
  // test finds the file again because the same server, and so the same port, is still in use.
  EXPECT_EQ(file, PathHelper::GetCdnPath() + "URLImage/" + StringHelper::GetMD5(url) + ".png");
  std::vector<uint8_t> stored;
  ASSERT_TRUE(platform::ReadBinaryFile(file, stored));
  EXPECT_TRUE(CDNLoader::CheckPngImage(stored));

  // A later run: the component and its caches are gone, the file stays.
  engine::Ref<engine::Sprite> first = answers_[0].sprite;
  // The object goes away in the next frame, not in this call, so a frame has to run before the
  // caches are checked.
  world_.Destroy(LoadUrlImage::Instance()->sceneObject());
  loop_.RunFrame(1.0f / 60);
  EXPECT_TRUE(Logged("[LoadUrlImage] OnDestroy() "));
  // The Ref reads null once its sprite is destroyed. So the component owns the sprites it hands
  // out, and a callback's pointer does not keep one alive.
  EXPECT_EQ(first.Get(), nullptr);
  EXPECT_TRUE(LoadUrlImage::_sprites.empty());

  answers_.clear();
  // Instance() makes a new component whose memory cache is empty. With the request count still at
  // 1 below, the picture can only have come from the file.
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(2), true, "", nullptr);
  EXPECT_TRUE(answers_.empty());  // read and decoded beside the main thread
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  EXPECT_TRUE(answers_[0].ok);
  ASSERT_NE(answers_[0].sprite, nullptr);
  EXPECT_EQ(answers_[0].sprite->texture()->width(), 12);
  EXPECT_EQ(Requests(Path(12, 4)), 1);
  // Without asking for the disk, a fresh process would download again.
}

TEST_F(LoadUrlImageTest, ADamagedDiskFileIsReportedThenDownloadedAndRewritten) {
  const std::string url = Url(Path(5, 5));
  const std::string file = LoadUrlImage::UrlImagePath(url);
  const std::string png = DevServer::GeneratedPng(5, 5);
  // The closing chunk of a PNG takes 12 bytes, so cutting 10 leaves the signature and the size
  // readable and breaks just the end, as an interrupted write would.
  WriteAll(file, png.substr(0, png.size() - 10));
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return !answers_.empty(); }));
  // The failure is delivered on its own, before the new download has ended, so exactly one answer
  // is there at this point.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].ok);
  EXPECT_EQ(answers_[0].sprite, nullptr);
  EXPECT_EQ(answers_[0].status, 0);
  // One LoadSprite call is answered twice here: first false for the damaged file, then true for
  // the download. A callback must therefore cope with a success that follows a failure.
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 2; }));
  EXPECT_TRUE(answers_[1].ok);
  EXPECT_EQ(answers_[1].caller, 1);
  WaitForWrites();
  std::vector<uint8_t> stored;
  ASSERT_TRUE(platform::ReadBinaryFile(file, stored));
  engine::Texture2D decoded;
  // Decodes the file in full, because the damaged copy lay at the same path and its mere existence
  // would prove nothing.
  ASSERT_TRUE(decoded.LoadImage(stored));
  EXPECT_EQ(decoded.width(), 5);
  EXPECT_EQ(Requests(Path(5, 5)), 1);
}

// The placeholder comes from the packaged content through the asset loader.
TEST_F(LoadUrlImageTest, ThePlaceholderNamedInImageFileConfigIsShownWhileDownloading) {
  tembra::test::ContentFixture content;
  content.WriteSource("art/avatar.png", DevServer::GeneratedPng(7, 3));
  content.Build(true, R"({"version": "1.0.0", "groups": [{"name": "art", "labels": ["Default"],
      "assets": [{"key": "Assets/Art/avatar.png", "file": "art/avatar.png", "type": "sprite"}]}]})");
  engine::catalog::Catalog catalog(content.Config());
  ASSERT_TRUE(catalog.Initialize().Succeeded());
  // The instance pointer refers to a local, so it has to be cleared before this test returns; the
  // last line does that.
  engine::catalog::Catalog::SetInstance(&catalog);
  // The lambda below holds a share of the list, so the raw pointer it returns stays valid as long
  // as the lambda is installed.
  auto list = std::make_shared<ResConfigList>();
  list->resConfigList.push_back({"avatar_default", "Assets/Art/avatar.png", ""});
  list->resConfigList.push_back({"avatar_gone", "Assets/Art/gone.png", ""});
  LoadUrlImage::PlaceholderConfig = [list] { return list.get(); };

  struct Case {
    const char* name;
    std::string key;
    std::vector<std::string> order;  // what the caller sees, in order
  };
  // Two kinds of absence differ. A configured key whose asset is missing calls the placeholder
  // callback with null, while a blank or unconfigured key does not call it at all.
  const Case cases[] = {
      {"by short name", "avatar_default", {"placeholder 7x3", "image"}},
      {"by catalog key", "Assets/Art/avatar.png", {"placeholder 7x3", "image"}},
      {"configured but missing from the content", "avatar_gone", {"no placeholder", "image"}},
      {"blank", "  ", {"image"}},
      {"not configured", "nobody", {"image"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;
    // The height grows with the index, from 3x3 to 3x7, so each case has an address of its own. A
    // repeated one would be answered from memory and show no download phase.
    const std::string url = Url(Path(3, 3 + index++));
    LoadUrlImage::Instance()->LoadSprite(
        url, [&](bool, engine::Sprite*, int64_t) { order.push_back("image"); }, false, c.key,
        [&](engine::Sprite* s) {
          if (!s) return order.push_back("no placeholder");
          order.push_back("placeholder " + std::to_string(s->texture()->width()) + "x" +
                          std::to_string(s->texture()->height()));
          // The callback receives the placeholder with a reference of its own and has to give it
          // back through the loader.
          AddressableLoader::Release(s);
        });
    // Also needed for lifetime: the callbacks write into order, which ends with this turn of the
    // loop, so the image has to have arrived before it does.
    ASSERT_TRUE(FramesUntil([&] { return !order.empty() && order.back() == "image"; }));
    EXPECT_EQ(order, c.order);
  }
  // With no configuration installed a configured key shows no placeholder.
  LoadUrlImage::PlaceholderConfig = nullptr;
  std::vector<std::string> order;
  LoadUrlImage::Instance()->LoadSprite(
      Url(Path(4, 9)), [&](bool, engine::Sprite*, int64_t) { order.push_back("image"); }, false, "avatar_default",
      [&](engine::Sprite* s) { order.push_back(s ? "placeholder" : "no placeholder"); });
  ASSERT_TRUE(FramesUntil([&] { return !order.empty() && order.back() == "image"; }));
  EXPECT_EQ(order, std::vector<std::string>{"image"});
  // No placeholder callback: nothing is looked up.
  answers_.clear();
  log_.clear();
  LoadUrlImage::Instance()->LoadSprite(Url(Path(9, 9)), Recorder(1), false, "nobody", nullptr);
  // The key is not configured, so a lookup would have logged this warning. Its absence shows that
  // the lookup was skipped.
  EXPECT_FALSE(Logged("W:no config for: nobody")) << LogText();
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  engine::catalog::Catalog::SetInstance(nullptr);
}

TEST_F(LoadUrlImageTest, TearDownForgetsRunningDownloadsWithoutCallingBack) {
  const std::string url = Url(Path(6, 6));
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
  // The object is destroyed before a frame has run since the call, so the download is still open
  // when the component goes.
  world_.Destroy(LoadUrlImage::Instance()->sceneObject());
  loop_.RunFrame(1.0f / 60);
  EXPECT_TRUE(LoadUrlImage::_downloading.empty());
  // Twenty frames with 5 ms pauses leave at least 100 ms for the late answer to arrive. It must be
  // dropped, not delivered to caller 1.
  for (int i = 0; i < 20; ++i) {
    loop_.RunFrame(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(answers_.empty());
  // A new instance downloads afresh.
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(2), false, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  EXPECT_TRUE(answers_[0].ok);
  EXPECT_EQ(answers_[0].caller, 2);
}


// Bodies the development server does not make: JPEGs, files that claim huge
// images, things that are no image. Each is served under /body/<name>.
class UrlImageBodiesTest : public LoadUrlImageTest {
 protected:
  UrlImageBodiesTest() {
    bodies_.Raw().Get(R"(/body/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while tests call Serve on the main thread, so files_
      // is reached under the mutex on both sides.
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // Pictures and junk go out under the same neutral type, so the loader has nothing but the
      // bytes to tell them apart.
      res.set_content(it->second, "application/octet-stream");
    });
    bodies_.Start();
  }
  ~UrlImageBodiesTest() override {
    // The base destructor does the same, but it runs after bodies_ is already gone. The world and
    // the pooled connections have to be finished here first.
    world_.DestroyAll();
    loop_.RunFrame(1.0f / 60);
    engine::web::ConfigureClient({});  // closes pooled connections before this server goes
  }
  // The name must consist of letters, digits and underscores, because the route matches nothing
  // else. Serving a name again replaces its body.
  std::string Serve(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(body);
    return bodies_.BaseUrl() + "/body/" + name;
  }
  // The demo settings with the pixel budget of images from addresses.
  static void SetBudget(int64_t pixels) {
    std::string text;
    ASSERT_TRUE(platform::ReadTextFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json", text));
    // The new setting is put straight behind the opening brace, so SetBudget(100) yields
    // "content": {"url_image_max_pixels": 100, followed by the members already there. The trailing
    // comma relies on there being at least one.
    const std::string key = "\"content\": {";
    ASSERT_NE(text.find(key), std::string::npos);
    text.replace(text.find(key), key.size(), key + "\"url_image_max_pixels\": " + std::to_string(pixels) + ",");
    // Replaces the process-wide settings, so the budget holds until something else is installed.
    platform::Settings::Install(platform::Settings::FromJson(text));
  }
  // The disk copy, decoded: a complete PNG.
  static std::unique_ptr<engine::Texture2D> StoredImage(const std::string& url) {
    std::vector<uint8_t> stored;
    auto image = std::make_unique<engine::Texture2D>();
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. The
    // result is never null, but its contents mean something only if the checks passed. Call
    // WaitForWrites first.
    EXPECT_TRUE(platform::ReadBinaryFile(LoadUrlImage::UrlImagePath(url), stored));
    EXPECT_TRUE(CDNLoader::CheckPngImage(stored));
    EXPECT_TRUE(image->LoadImage(stored));
    return image;
  }

  // Declared before the server, so they outlive its handlers.
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  tembra::test::LoopbackHttpServer bodies_;
};

TEST_F(UrlImageBodiesTest, AJpegIsShownAndKeptOnDiskForALaterRun) {
  const std::string url = Serve("banner", tembra::test::GradientJpeg(16, 8));
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  ASSERT_TRUE(answers_[0].ok) << LogText();
  EXPECT_EQ(answers_[0].status, 0);
  ASSERT_NE(answers_[0].sprite, nullptr);
  EXPECT_EQ(answers_[0].sprite->texture()->width(), 16);
  EXPECT_EQ(answers_[0].sprite->texture()->height(), 8);
  // The last pixel of the last row, copied now because the sprite is destroyed further down. JPEG
  // loses detail, so the stored copy is compared with what was shown; PNG keeps that exactly.
  const engine::Color shown = answers_[0].sprite->texture()->GetPixel(15, 7);
  WaitForWrites();
  const std::unique_ptr<engine::Texture2D> stored = StoredImage(url);
  EXPECT_EQ(stored->width(), 16);
  EXPECT_EQ(stored->GetPixel(15, 7).r, shown.r);

  world_.Destroy(LoadUrlImage::Instance()->sceneObject());
  loop_.RunFrame(1.0f / 60);
  answers_.clear();
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(2), true, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
  ASSERT_TRUE(answers_[0].ok);
  EXPECT_EQ(answers_[0].sprite->texture()->height(), 8);
  // One request for both halves of the test: the second picture came from the PNG on disk although
  // the address serves a JPEG.
  EXPECT_EQ(bodies_.RequestCount(), 1);
}

// Refusals come from the image's header, before any pixel memory: 32 KB that
// decode to 16384 x 16384 pixels cost neither the decode nor the gigabyte.
TEST_F(UrlImageBodiesTest, ImagesBeyondThePixelBudgetAndNonImagesAreRefusedWithStatusZero) {
  struct Case {
    const char* name;
    std::string body;
    int64_t budget;  // 0: the default
    bool shown;
  };
  // The budget counts width times height and is inclusive: 10 x 10 is exactly 100 and passes, 11 x
  // 10 is 110 and 16 x 8 is 128, both refused. With the default of 16777216, 4097 x 4096 is
  // 16781312, over by 4096.
  const Case cases[] = {
      {"PNG at a budget of 100 pixels", DevServer::GeneratedPng(10, 10), 100, true},
      {"PNG over it", DevServer::GeneratedPng(11, 10), 100, false},
      {"JPEG over it", tembra::test::GradientJpeg(16, 8), 100, false},
      {"a body that is neither PNG nor JPEG", "GIF89a\x01\x00\x01\x00", 0, false},
      {"a 57-byte header of 16384 x 16384", tembra::test::HeaderOnlyPng(16384, 16384), 0, false},
      {"a 1-bit PNG of 16384 x 16384", tembra::test::BlackOneBitPng(16384, 16384), 0, false},
      {"4097 x 4096 pixels, one row over the default", tembra::test::HeaderOnlyPng(4097, 4096), 0, false},
  };
  // Where the peak cannot be reset, an earlier test's peak could hide or fake the result, so the
  // memory check at the end is skipped.
  const bool measured = tembra::test::ResetPeakResident();
  const int64_t before = tembra::test::PeakResidentBytes();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings outlast a turn of the loop, so cases without a budget of their own reinstall the
    // file's settings instead of inheriting 100.
    if (c.budget > 0) SetBudget(c.budget);
    else platform::Settings::Install(platform::Settings::LoadFile(std::string(TEMBRA_SOURCE_DIR) + "/demo/settings.json"));
    answers_.clear();
    log_.clear();
    const std::string url = Serve("case" + std::to_string(index++), c.body);
    LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
    ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 1; }));
    EXPECT_EQ(answers_[0].ok, c.shown) << LogText();
    EXPECT_EQ(answers_[0].status, 0);
    EXPECT_EQ(answers_[0].sprite != nullptr, c.shown);
    WaitForWrites();
    EXPECT_EQ(fs::exists(LoadUrlImage::UrlImagePath(url)), c.shown);
  }
  // The log is cleared in each turn, so this line belongs to the last case.
  EXPECT_TRUE(Logged("[LoadUrlImage] DownloadImage error the image is 4097x4096, beyond the budget of 16777216 pixels"))
      << LogText();
  if (measured) {
    // A decoded picture of 16384 x 16384 at 4 bytes a pixel takes 1 GiB, so a single decode would
    // go far past this 256 MiB margin.
    EXPECT_LT(tembra::test::PeakResidentBytes() - before, 256ll << 20);
  }
}

// A disk copy written under a larger budget is not decoded either: it counts
// as damaged and the image is fetched again.
TEST_F(UrlImageBodiesTest, ADiskCopyBeyondTheBudgetIsFetchedAgain) {
  SetBudget(100);
  const std::string url = Serve("avatar", DevServer::GeneratedPng(10, 10));
  // 200 x 200 is 40000 pixels against a budget of 100, while the 10 x 10 picture served for the
  // same address fits exactly. As with a damaged file, the caller hears the failure first and then
  // the download.
  WriteAll(LoadUrlImage::UrlImagePath(url), DevServer::GeneratedPng(200, 200));
  LoadUrlImage::Instance()->LoadSprite(url, Recorder(1), true, "", nullptr);
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 2; }));
  EXPECT_FALSE(answers_[0].ok);
  EXPECT_EQ(answers_[0].status, 0);
  ASSERT_TRUE(answers_[1].ok);
  EXPECT_EQ(answers_[1].sprite->texture()->width(), 10);
  WaitForWrites();
  EXPECT_EQ(StoredImage(url)->width(), 10);
  EXPECT_EQ(bodies_.RequestCount(), 1);
}

// Decoding a download, reading the disk copy and encoding it wait for the
// worker pool; the frames go on and the callers hear once the pool did it.
TEST_F(UrlImageBodiesTest, DecodingAndTheDiskCopyRunOnTheWorkerPool) {
  const std::string url = Serve("pic", DevServer::GeneratedPng(8, 8));
  // This body is no image, so if the loader fetched it instead of reading the file, caller 2 would
  // get a failure.
  const std::string cached = Serve("cached", "unused");
  WriteAll(LoadUrlImage::UrlImagePath(cached), DevServer::GeneratedPng(6, 4));
  // Declared outside the callback that fills it, because the gate has to stay closed after the
  // callback has returned.
  std::unique_ptr<tembra::test::WorkerPoolGate> encodeGate;
  auto gate = std::make_unique<tembra::test::WorkerPoolGate>();
  LoadUrlImage::Instance()->LoadSprite(
      url,
      [&](bool ok, engine::Sprite* sprite, int64_t status) {
        answers_.push_back({1, ok, sprite, status});
        // Held before the disk copy is made, so its encoding has to wait too.
        encodeGate = std::make_unique<tembra::test::WorkerPoolGate>();
      },
      true, "", nullptr);
  LoadUrlImage::Instance()->LoadSprite(cached, Recorder(2), true, "", nullptr);
  // The request reaches the server while the pool is held, so the download itself does not need a
  // worker.
  ASSERT_TRUE(FramesUntil([&] { return bodies_.RequestCount() == 1; }));
  // At least 200 ms of frames in which both pictures are at hand but nothing can be decoded, so
  // any answer now would mean work done on the main thread.
  for (int frame = 0; frame < 100; ++frame) {
    loop_.RunFrame(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(answers_.empty());
  gate->Release();
  ASSERT_TRUE(FramesUntil([&] { return answers_.size() == 2; }));
  // The pool may finish the two in either order, so they are sorted before being checked by index.
  std::sort(answers_.begin(), answers_.end(), [](const Answer& a, const Answer& b) { return a.caller < b.caller; });
  ASSERT_TRUE(answers_[0].ok);
  EXPECT_EQ(answers_[0].sprite->texture()->width(), 8);
  ASSERT_TRUE(answers_[1].ok);
  EXPECT_EQ(answers_[1].sprite->texture()->width(), 6);
  EXPECT_EQ(bodies_.RequestCount(), 1);  // the cached one was not fetched

  ASSERT_NE(encodeGate, nullptr);
  for (int frame = 0; frame < 20; ++frame) loop_.RunFrame(1.0f / 60);
  // One save and not two: the picture read from disk is not written back.
  EXPECT_EQ(LoadUrlImage::SavesRunning(), 1);
  EXPECT_FALSE(fs::exists(LoadUrlImage::UrlImagePath(url)));
  // Must come before WaitForWrites, which would otherwise wait for a save that cannot proceed.
  encodeGate->Release();
  WaitForWrites();
  EXPECT_EQ(StoredImage(url)->width(), 8);
}

}  // namespace
}  // namespace cdn_test
