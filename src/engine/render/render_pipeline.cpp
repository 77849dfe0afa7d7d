/*
 * Draws a frame on the CPU into a pixel image, camera by camera, with render passes run before and
 * after each camera's canvases and the remaining canvases laid over everything at the end.
 * Features contribute passes, which are gathered and sorted anew for each camera; passes record
 * command buffers, and the context replays them and tracks the temporary textures they ask for.
 * Property ids, pooled buffers and features are process-wide and have no locking. A change in the
 * application's quit count stops drawing at the next check, but temporaries are still returned.
 */
#include "engine/render/render_pipeline.h"

#include <algorithm>
#include <map>

#include "engine/application.h"
#include "engine/render/camera.h"
#include "engine/render/ui_renderer.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "platform/files.h"

namespace engine {
namespace {

// Immortal: names, pooled buffers and features live as long as the process.
std::map<std::string, int, std::less<>>& PropertyIds() {
  static auto* ids = new std::map<std::string, int, std::less<>>();
  return *ids;
}
// The pool owns a buffer only while it sits in the free list. Between Get and Release the borrower
// holds the sole raw pointer, and inUse counts those loans.
struct BufferPool {
  std::vector<std::unique_ptr<CommandBuffer>> free;
  int inUse = 0;
};
BufferPool& Buffers() {
  static auto* pool = new BufferPool();
  return *pool;
}
std::vector<std::shared_ptr<ScriptableRendererFeature>>& Features() {
  static auto* features = new std::vector<std::shared_ptr<ScriptableRendererFeature>>();
  return *features;
}

// Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut
// to 255.
uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

void Clear(Texture2D& target, const Color& c) {
  const uint8_t bytes[4] = {Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a)};
  auto& px = target.pixels();
  for (size_t i = 0; i < px.size(); i += 4) std::copy(bytes, bytes + 4, px.begin() + static_cast<ptrdiff_t>(i));
}

constexpr RenderPassEvent kCanvasesDrawn = RenderPipeline::kCanvasesDrawn;

// Passes run in order until a quit is asked; the clean-up always runs, so
// temporaries go back to their pool either way.
void RenderCamera(World& world, Camera& camera, Texture2D& target) {
  static auto* renderer = new ScriptableRenderer();
  RenderingData data;
  RenderPipeline::CollectPasses(camera, *renderer, data, target.width(), target.height());
  ScriptableRenderContext context(target);
  // Both loops share this index. As the passes are sorted, the first loop stops at the first one
  // due at or after kCanvasesDrawn and the second resumes there: with three passes of which only
  // the last is that late, 0 and 1 run before the canvases and 2 after.
  size_t next = 0;
  const auto& passes = renderer->passes();
  for (; next < passes.size() && passes[next]->renderPassEvent < kCanvasesDrawn && !context.Interrupted(); ++next)
    passes[next]->Execute(context, data);
  if (!context.Interrupted())
    UIRenderer::DrawCanvases(world, target, [&camera](const Canvas& c) { return RenderPipeline::DrawnBy(c, &camera); });
  for (; next < passes.size() && !context.Interrupted(); ++next) passes[next]->Execute(context, data);
  CommandBuffer* cleanup = CommandBufferPool::Get("FrameCleanup");
  // Runs for passes that a quit kept from executing too, so FrameCleanup cannot assume that
  // Execute came first.
  for (ScriptableRenderPass* pass : passes) pass->FrameCleanup(cleanup);
  context.ExecuteCommandBuffer(*cleanup);
  CommandBufferPool::Release(cleanup);
  // Returns the temporaries that no pass released by name.
  context.ReleaseAll();
}

}  // namespace

int PropertyToID(std::string_view name) {
  auto& ids = PropertyIds();
  auto it = ids.find(name);
  if (it != ids.end()) return it->second;
  // Ids count up from 1 in order of first use and entries are not erased, so an id keeps its name
  // and 0 is never handed out.
  const int id = static_cast<int>(ids.size()) + 1;
  ids.emplace(std::string(name), id);
  return id;
}

// ---- command buffers ----

void CommandBuffer::GetTemporaryRT(int nameId, int width, int height, int depth, FilterMode filter) {
  // Only records the request; the texture is obtained when a context executes the buffer.
  Command c{Kind::GetTemporary, {}, {}, nullptr};
  c.nameId = nameId;
  c.width = width;
  c.height = height;
  c.depth = depth;
  c.filter = filter;
  commands_.push_back(c);
}

void CommandBuffer::ReleaseTemporaryRT(int nameId) {
  Command c{Kind::ReleaseTemporary, {}, {}, nullptr};
  c.nameId = nameId;
  commands_.push_back(c);
}

void CommandBuffer::Blit(RenderTargetIdentifier source, RenderTargetIdentifier dest) { Blit(source, dest, nullptr, 0); }

void CommandBuffer::Blit(RenderTargetIdentifier source, RenderTargetIdentifier dest, Material* material, int pass) {
  Command c{Kind::Blit, source, dest, material};
  c.pass = pass;
  commands_.push_back(c);
}

void CommandBuffer::SetMaterialFloat(Material* material, std::string_view name, float value) {
  Command c{Kind::SetFloat, {}, {}, material};
  // Storing the id rather than the view means the caller's string need not outlive this call.
  c.nameId = PropertyToID(name);
  c.value = value;
  commands_.push_back(c);
}

CommandBuffer* CommandBufferPool::Get(std::string_view name) {
  BufferPool& pool = Buffers();
  std::unique_ptr<CommandBuffer> buffer;
  if (pool.free.empty()) {
    buffer = std::make_unique<CommandBuffer>();
  } else {
    buffer = std::move(pool.free.back());
    pool.free.pop_back();
  }
  buffer->name.assign(name);
  buffer->Clear();
  ++pool.inUse;
  return buffer.release();
}

// Takes ownership back. Release each buffer once: a second release would put the same pointer
// under two owners.
void CommandBufferPool::Release(CommandBuffer* buffer) {
  if (!buffer) return;
  BufferPool& pool = Buffers();
  buffer->Clear();
  pool.free.emplace_back(buffer);
  --pool.inUse;
}

int CommandBufferPool::inUse() { return Buffers().inUse; }

// ---- the render context ----

namespace {
// Reverse lookup by linear search, empty for an unknown id. The view points into the map's key,
// which stays put as other names are added.
std::string_view NameOfId(int id) {
  for (const auto& [name, value] : PropertyIds())
    if (value == id) return name;
  return {};
}
}  // namespace

// The camera target takes precedence, then an explicit texture, then the temporary held under the
// name id; null if no such temporary is held.
Texture2D* ScriptableRenderContext::Resolve(const RenderTargetIdentifier& id) const {
  if (id.cameraTarget) return &cameraTarget_;
  if (id.texture) return id.texture;
  return Temporary(id.nameId);
}

RenderTexture* ScriptableRenderContext::Temporary(int nameId) const {
  for (const Held& h : temporaries_)
    if (h.nameId == nameId) return h.texture;
  return nullptr;
}

ScriptableRenderContext::ScriptableRenderContext(Texture2D& cameraTarget)
    : cameraTarget_(cameraTarget), quitsAtStart_(Application::QuitCount()) {}

bool ScriptableRenderContext::Interrupted() const { return Application::QuitCount() != quitsAtStart_; }

void ScriptableRenderContext::ExecuteCommandBuffer(CommandBuffer& buffer) {
  for (const CommandBuffer::Command& c : buffer.commands_) {
    // After a quit only the drawing commands are skipped. Gets and releases still run, so the
    // clean-up buffer can hand textures back.
    const bool draws = c.kind == CommandBuffer::Kind::Blit || c.kind == CommandBuffer::Kind::SetFloat;
    if (draws && Interrupted()) continue;
    switch (c.kind) {
      case CommandBuffer::Kind::GetTemporary: {
        // Asking again for a held id releases the old texture first, which keeps at most one entry
        // per id for Temporary to find.
        if (RenderTexture* old = Temporary(c.nameId)) {
          RenderTexture::ReleaseTemporary(old);
          std::erase_if(temporaries_, [&](const Held& h) { return h.nameId == c.nameId; });
        }
        RenderTexture* t = RenderTexture::GetTemporary(c.width, c.height, c.depth, c.filter);
        t->SetName(std::string(NameOfId(c.nameId)));
        temporaries_.push_back({c.nameId, t});
        break;
      }
      case CommandBuffer::Kind::ReleaseTemporary:
        if (RenderTexture* t = Temporary(c.nameId)) {
          RenderTexture::ReleaseTemporary(t);
          std::erase_if(temporaries_, [&](const Held& h) { return h.nameId == c.nameId; });
        }
        break;
      case CommandBuffer::Kind::Blit:
        Graphics::Blit(Resolve(c.a), Resolve(c.b), c.material.Get(), c.pass);
        break;
      case CommandBuffer::Kind::SetFloat:
        // Applied in recorded order, so a value affects the blits after it, not those before.
        if (Material* m = c.material.Get()) m->SetFloat(NameOfId(c.nameId), c.value);
        break;
    }
  }
}

void ScriptableRenderContext::ReleaseAll() {
  for (const Held& h : temporaries_) RenderTexture::ReleaseTemporary(h.texture);
  temporaries_.clear();
}

// ---- the pipeline ----

// An insertion sort: stable, in place and so without the buffer std::stable_sort
// takes each call (sorted every camera frame); a camera has a few passes.
void ScriptableRenderer::SortPasses() {
  // The strict comparison keeps passes with equal events in the order they were added: events 3a,
  // 1, 3b, 2 become 1, 3a, 3b, 2 and then 1, 2, 3a, 3b.
  for (size_t i = 1; i < passes_.size(); ++i) {
    ScriptableRenderPass* pass = passes_[i];
    size_t j = i;
    for (; j > 0 && pass->renderPassEvent < passes_[j - 1]->renderPassEvent; --j) passes_[j] = passes_[j - 1];
    passes_[j] = pass;
  }
}

void RenderPipeline::AddFeature(std::shared_ptr<ScriptableRendererFeature> feature) {
  if (!feature) return;
  // Created before it is listed, so CollectPasses cannot ask an uncreated feature for passes.
  feature->Create();
  Features().push_back(std::move(feature));
}

void RenderPipeline::ClearFeatures() { Features().clear(); }

const std::vector<std::shared_ptr<ScriptableRendererFeature>>& RenderPipeline::features() { return Features(); }

// A world-space canvas without a camera falls to the main one. A camera-space canvas without one
// matches no real camera here and is left to DrawnOver.
bool RenderPipeline::DrawnBy(const Canvas& canvas, const Camera* camera) {
  if (canvas.renderMode == RenderMode::ScreenSpaceOverlay) return false;
  const Camera* own = canvas.worldCamera.Get();
  if (!own && canvas.renderMode == RenderMode::WorldSpace) own = Camera::main();
  return own == camera;
}

bool RenderPipeline::DrawnOver(const Canvas& canvas) {
  if (canvas.renderMode == RenderMode::ScreenSpaceOverlay) return true;
  return canvas.renderMode == RenderMode::ScreenSpaceCamera && !canvas.worldCamera;
}

// The data keeps pointers to the camera and the renderer, so both must outlive its use.
void RenderPipeline::CollectPasses(Camera& camera, ScriptableRenderer& renderer, RenderingData& data, int width, int height) {
  renderer.ClearPasses();
  data.cameraData = {&camera, &renderer, camera.renderPostProcessing, width, height};
  for (const auto& f : Features())
    if (f && f->isActive) f->AddRenderPasses(renderer, data);
  renderer.SortPasses();
}

// Draws cameras up to and including the last one given, or all of them when it is null. False
// means a quit came meanwhile and the target may be partly drawn.
bool RenderPipeline::RenderThrough(World& world, Texture2D& target, int width, int height, const Camera* last) {
  const uint64_t quits = Application::QuitCount();
  if (target.width() != width || target.height() != height) target.Reinitialize(width, height);
  const Camera* main = Camera::main();
  Clear(target, main ? main->backgroundColor : Color{0, 0, 0, 1});
  for (Camera* camera : world.FindObjectsOfType<Camera>()) {
    if (Application::QuitCount() != quits) return false;
    if (camera->isActiveAndEnabled()) RenderCamera(world, *camera, target);
    // Tested even when that camera is inactive, so the loop still ends there.
    if (camera == last) break;
  }
  return Application::QuitCount() == quits;
}

bool RenderPipeline::Render(World& world, Texture2D& target, int width, int height) {
  if (!RenderThrough(world, target, width, height, nullptr)) return false;
  const uint64_t quits = Application::QuitCount();
  UIRenderer::DrawCanvases(world, target, &RenderPipeline::DrawnOver);
  return Application::QuitCount() == quits;
}

// An interrupted render or an empty encoding returns false before any file is written.
bool RenderPipeline::Screenshot(World& world, const std::string& pngPath) {
  Texture2D image;
  if (!Render(world, image, Screen::width(), Screen::height())) return false;
  const std::vector<uint8_t> png = image.EncodeToPNG();
  return !png.empty() && platform::WriteFileAtomic(pngPath, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace engine
