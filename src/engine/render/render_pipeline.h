// A small render pipeline over the CPU renderer. For each enabled camera:
// its canvases (camera and world space) are drawn into its colour target,
// then the passes that the pipeline's features enqueued run in order of
// their event; overlay canvases are drawn over the result last. Passes
// record into pooled command buffers that a render context executes.
// Thread: main thread.
//
// The camera colour target is the screen image (cameras draw one after the
// other into it). The per-frame switch of post-processing is the camera's
// renderPostProcessing flag (RenderingData::cameraData.postProcessEnabled).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/asset.h"
#include "engine/material.h"
#include "engine/render/render_texture.h"

namespace engine {

class Camera;
class Canvas;
class World;
class ScriptableRenderer;

// When a pass runs within a camera's frame.
enum class RenderPassEvent {
  BeforeRendering = 0,
  BeforeRenderingOpaques = 250,
  AfterRenderingOpaques = 300,
  BeforeRenderingTransparents = 450,
  AfterRenderingTransparents = 500,
  BeforeRenderingPostProcessing = 550,
  AfterRenderingPostProcessing = 600,
  AfterRendering = 1000
};

// A render target: a texture, a temporary known by name id, or the camera's target.
struct RenderTargetIdentifier {
  Texture2D* texture = nullptr;
  int nameId = -1;
  bool cameraTarget = false;
  static RenderTargetIdentifier CameraTarget() { return {nullptr, -1, true}; }
  static RenderTargetIdentifier Of(Texture2D* t) { return {t, -1, false}; }
  static RenderTargetIdentifier Temporary(int id) { return {nullptr, id, false}; }
};

// Ids of names (shader properties, temporary targets), stable for the process.
int PropertyToID(std::string_view name);

struct CameraData {
  Camera* camera = nullptr;
  ScriptableRenderer* renderer = nullptr;
  bool postProcessEnabled = false;
  int targetWidth = 0;
  int targetHeight = 0;
};
struct RenderingData {
  CameraData cameraData;
};

// Recorded drawing work, run by ScriptableRenderContext::ExecuteCommandBuffer.
class CommandBuffer {
 public:
  std::string name;

  void GetTemporaryRT(int nameId, int width, int height, int depth = 0, FilterMode filter = FilterMode::Bilinear);
  void ReleaseTemporaryRT(int nameId);
  void Blit(RenderTargetIdentifier source, RenderTargetIdentifier dest);
  void Blit(RenderTargetIdentifier source, RenderTargetIdentifier dest, Material* material, int pass);
  // Sets a float on a material when the buffer runs, so that draws recorded
  // between two settings see the value recorded before them.
  void SetMaterialFloat(Material* material, std::string_view name, float value);
  void Clear() { commands_.clear(); }
  size_t commandCount() const { return commands_.size(); }

 private:
  friend class ScriptableRenderContext;
  enum class Kind { GetTemporary, ReleaseTemporary, Blit, SetFloat };
  struct Command {
    Kind kind;
    RenderTargetIdentifier a, b;
    Ref<Material> material;
    int pass = 0;
    int nameId = -1;
    int width = 0, height = 0, depth = 0;
    FilterMode filter = FilterMode::Bilinear;
    float value = 0;
  };
  std::vector<Command> commands_;
};

// Command buffers by name from a pool; returned ones keep their storage.
class CommandBufferPool {
 public:
  static CommandBuffer* Get(std::string_view name);
  static void Release(CommandBuffer* buffer);
  static int inUse();
};

class ScriptableRenderContext {
 public:
  explicit ScriptableRenderContext(Texture2D& cameraTarget);
  // Runs the buffer's commands in order. Once a quit is asked (Application::Quit,
  // as SIGINT and SIGTERM do) after this context was made, drawing commands
  // are skipped and only temporaries are still taken and given back.
  void ExecuteCommandBuffer(CommandBuffer& buffer);
  // A quit was asked since this context was made: the picture is unfinished.
  bool Interrupted() const;
  // The temporary a name id was given (null when none).
  RenderTexture* Temporary(int nameId) const;
  // Releases temporaries that passes left behind (end of the camera's frame).
  void ReleaseAll();

 private:
  Texture2D* Resolve(const RenderTargetIdentifier& id) const;
  Texture2D& cameraTarget_;
  uint64_t quitsAtStart_;
  struct Held {
    int nameId;
    RenderTexture* texture;
  };
  std::vector<Held> temporaries_;
};

class ScriptableRenderPass {
 public:
  virtual ~ScriptableRenderPass() = default;
  RenderPassEvent renderPassEvent = RenderPassEvent::AfterRenderingOpaques;
  virtual void Execute(ScriptableRenderContext& context, RenderingData& renderingData) = 0;
  // After every pass of the camera's frame ran.
  virtual void FrameCleanup(CommandBuffer* /*cmd*/) {}

  // What the pass would do to the camera's target this frame, asked by a
  // renderer that draws the frame elsewhere (the GPU) and so has no target on
  // the CPU: nothing; replace it with `picture` without reading it (a cached
  // result); or it needs the target drawn on the CPU. Asking changes nothing.
  enum class Outcome { Nothing, Replaces, NeedsTarget };
  virtual Outcome Foresee(const RenderingData& /*renderingData*/, const Texture2D*& picture) const {
    picture = nullptr;
    return Outcome::NeedsTarget;
  }
};

// Adds passes to each camera's frame.
class ScriptableRendererFeature {
 public:
  virtual ~ScriptableRendererFeature() = default;
  bool isActive = true;
  virtual void Create() = 0;
  virtual void AddRenderPasses(ScriptableRenderer& renderer, RenderingData& renderingData) = 0;
};

class ScriptableRenderer {
 public:
  RenderTargetIdentifier cameraColorTarget() const { return RenderTargetIdentifier::CameraTarget(); }
  void EnqueuePass(ScriptableRenderPass* pass) { passes_.push_back(pass); }
  const std::vector<ScriptableRenderPass*>& passes() const { return passes_; }
  void ClearPasses() { passes_.clear(); }
  // In order of their events; passes of one event keep their order.
  void SortPasses();

 private:
  std::vector<ScriptableRenderPass*> passes_;
};

class RenderPipeline {
 public:
  // The features every camera's frame runs (the pipeline asset's list); each is Created once here.
  static void AddFeature(std::shared_ptr<ScriptableRendererFeature> feature);
  static void ClearFeatures();
  static const std::vector<std::shared_ptr<ScriptableRendererFeature>>& features();

  // Collects into `renderer` the passes the active features give `camera`'s
  // frame on a width x height target, in order of their events.
  static void CollectPasses(Camera& camera, ScriptableRenderer& renderer, RenderingData& data, int width, int height);
  // Passes of this event and later run after the camera's canvases are drawn.
  static constexpr RenderPassEvent kCanvasesDrawn = RenderPassEvent::AfterRenderingTransparents;
  // As Render, but only the cameras up to and including `last` and no
  // overlays: the camera target as it is after `last`'s frame.
  static bool RenderThrough(World& world, Texture2D& target, int width, int height, const Camera* last);
  // Resizes `target`, clears it to the main camera's background colour and
  // renders every camera's frame, then the overlay canvases. A quit asked
  // while it draws ends it between passes: false, the picture unfinished.
  static bool Render(World& world, Texture2D& target, int width, int height);
  // Which canvases a camera draws (camera space with that camera, world space
  // with it or with the main camera) and which are drawn over every camera's
  // frame (overlays, and camera-space canvases without a camera).
  static bool DrawnBy(const Canvas& canvas, const Camera* camera);
  static bool DrawnOver(const Canvas& canvas);
  // Renders the screen (Screen's size) and writes it as a PNG; false when the
  // file cannot be written or a quit cut the drawing short (nothing is written).
  static bool Screenshot(World& world, const std::string& pngPath);
};

}  // namespace engine
