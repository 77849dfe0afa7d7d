// A cached full-screen blur in the render pipeline. The pass blurs the
// camera's colour target at a reduced size into a persistent texture and
// copies that back over the target every frame; it blurs again only when
// the camera moved or was re-projected, or the global shader value
// "_G_BLUR_SIZE_FACTOR" changed, so a still screen behind a window costs one
// copy a frame. It runs only on cameras with post-processing on.
//
// The blur shader ("Hidden/GaussianBlur") is a separable Gaussian: pass 0
// blurs along x, pass 1 along y, with a standard deviation of "_BlurSize" ×
// "_G_BLUR_SIZE_FACTOR" texels (no blur at a factor of 0, nor at a negative or
// NaN one), held to a third of the texture's side: a wider kernel would only
// sample the clamped edge again, so every factor costs at most that much.
// A quit asked while the pass draws skips its remaining blits.
// Thread: main thread.
#pragma once

#include <memory>

#include "engine/matrix.h"
#include "engine/render/render_pipeline.h"

class GaussianBlurPass : public engine::ScriptableRenderPass {
 public:
  GaussianBlurPass(engine::RenderPassEvent passEvent, engine::Shader* shader, int iterations, float blurSpread, int downSample);
  ~GaussianBlurPass() override;

  int m_Iterations;
  float m_BlurSpread;
  int m_DownSample;
  static constexpr const char* k_RenderTag = "Gaussian Blur";
  engine::Ref<engine::Material> gaussianBlurMat;
  engine::Ref<engine::RenderTexture> bufferTex0;  // "GaussianBlurTexture"
  int bufferTex1;                                 // the temporary "_GaussianBlur1"
  engine::RenderTargetIdentifier currentTarget;
  engine::RenderTargetIdentifier source;
  engine::RenderTargetIdentifier destination;
  bool m_bufferTex1Valid = false;
  float m_blurSizeFactor = -1;
  engine::Matrix4x4 m_lastCameraViewMatrix;
  engine::Matrix4x4 m_lastCameraProjectionMatrix;

  void Setup(engine::RenderTargetIdentifier src, engine::RenderTargetIdentifier dest) {
    source = src;
    destination = dest;
  }
  void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) override;
  void FrameCleanup(engine::CommandBuffer* cmd) override;
  // While the cache holds, the pass replaces the target with bufferTex0.
  Outcome Foresee(const engine::RenderingData& renderingData, const engine::Texture2D*& picture) const override;
  // How many times the pass blurred (not counting frames that showed the cache).
  int blurCount() const { return blurs_; }

 private:
  void Render(engine::CommandBuffer& cmd, engine::RenderingData& renderingData);
  // The cached blur no longer shows what the camera would see.
  bool Stale(const engine::CameraData& camera) const;
  int blurs_ = 0;
  // A blur cut short by a quit left bufferTex0 half done: the next frame blurs again.
  bool blurCutShort_ = false;
};

class GaussianBlurRendererFeature : public engine::ScriptableRendererFeature {
 public:
  int iterations = 3;
  float blurSpread = 0.6f;
  int downSample = 2;
  engine::RenderPassEvent PassEvent = engine::RenderPassEvent::BeforeRenderingPostProcessing;
  // The blur shader (BlurShader()); without one the pass has no material and says so each frame.
  engine::Shader* shader = nullptr;
  std::unique_ptr<GaussianBlurPass> m_ScriptablePass;

  void Create() override;
  void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& renderingData) override;

  // The blur shader, registered with its program on first use.
  static engine::Shader* BlurShader();
};
