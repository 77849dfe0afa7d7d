#include "visual/gaussian_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/debug.h"
#include "engine/render/camera.h"

using engine::CommandBuffer;
using engine::Material;
using engine::RenderTargetIdentifier;
using engine::RenderTexture;
using engine::Texture2D;

namespace {

constexpr const char* kShaderName = "Hidden/GaussianBlur";
constexpr const char* kSizeFactor = "_G_BLUR_SIZE_FACTOR";

// Normalised weights of a sampled Gaussian in 1/65536ths, from the centre out.
void Kernel(float sigma, std::vector<int>& weights) {
  // Three standard deviations hold nearly all of the Gaussian: a sigma of 1 gives radius 3, thus 7
  // samples. The vector stores one side only, and the sums count each entry but the centre twice.
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> w(static_cast<size_t>(radius) + 1);
  double sum = 0;
  for (int i = 0; i <= radius; ++i) {
    w[static_cast<size_t>(i)] = std::exp(-0.5 * i * i / (sigma * sigma));
    sum += i == 0 ? w[0] : 2 * w[static_cast<size_t>(i)];
  }
  weights.resize(w.size());
  int total = 0;
  for (int i = 0; i <= radius; ++i) {
    weights[static_cast<size_t>(i)] = static_cast<int>(std::lround(w[static_cast<size_t>(i)] / sum * 65536));
    total += i == 0 ? weights[0] : 2 * weights[static_cast<size_t>(i)];
  }
  // The weights now add up to exactly 65536, so an area of one colour keeps its value.
  weights[0] += 65536 - total;  // the centre takes the rounding
}

// One direction of the blur: `step` bytes between neighbours, `count` pixels a line, `lines` lines `stride` apart.
void BlurLines(const uint8_t* src, uint8_t* dst, int count, int lines, size_t step, size_t stride, const std::vector<int>& k) {
  const int radius = static_cast<int>(k.size()) - 1;
  for (int line = 0; line < lines; ++line) {
    const uint8_t* in = src + stride * static_cast<size_t>(line);
    uint8_t* out = dst + stride * static_cast<size_t>(line);
    for (int x = 0; x < count; ++x) {
      // Half of 65536, so the shift below rounds to nearest. The largest sum, 255 * 65536 + 32768,
      // still fits an int.
      int acc[4] = {32768, 32768, 32768, 32768};
      const bool interior = x - radius >= 0 && x + radius < count;
      for (int i = -radius; i <= radius; ++i) {
        // Near the ends of a line the edge pixel is repeated; the interior test spares the other
        // pixels the clamp.
        const int at = interior ? x + i : std::clamp(x + i, 0, count - 1);
        const uint8_t* p = in + step * static_cast<size_t>(at);
        const int w = k[static_cast<size_t>(i < 0 ? -i : i)];
        acc[0] += p[0] * w;
        acc[1] += p[1] * w;
        acc[2] += p[2] * w;
        acc[3] += p[3] * w;
      }
      uint8_t* o = out + step * static_cast<size_t>(x);
      for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<uint8_t>(std::min(255, acc[ch] >> 16));
    }
  }
}

// Past this standard deviation a pass is running box sums instead of a
// sampled kernel: their cost does not grow with the width, and three boxes of
// the right sizes stay within a few levels of 255 of the Gaussian.
constexpr float kWideSigma = 8;
constexpr int kBoxes = 3;

// Radii of the boxes whose succession has the variance of a Gaussian of
// `sigma` (widths odd, the narrower ones first).
std::array<int, kBoxes> BoxRadii(double sigma) {
  constexpr int n = kBoxes;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const double m = (12 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3 * n) / (-4.0 * lower - 4);
  const int narrow = static_cast<int>(std::lround(m));
  std::array<int, kBoxes> radii{};
  for (int i = 0; i < n; ++i) radii[static_cast<size_t>(i)] = ((i < narrow ? lower : lower + 2) - 1) / 2;
  return radii;
}

// One box over a line of `count` pixels (4 channels each), the ends held.
void BoxLine(const int* in, int* out, int count, int radius) {
  const int size = 2 * radius + 1;
  auto at = [&](int x, int ch) { return in[std::clamp(x, 0, count - 1) * 4 + ch]; };
  for (int ch = 0; ch < 4; ++ch) {
    int acc = 0;
    for (int i = -radius; i <= radius; ++i) acc += at(i, ch);
    for (int x = 0; x < count; ++x) {
      out[x * 4 + ch] = (acc + size / 2) / size;
      acc += at(x + radius + 1, ch) - at(x - radius, ch);
    }
  }
}

// The line is first extended by its edge pixels as far as all boxes reach
// together, so the boxes see the same clamped edges a sampled kernel sees;
// whatever the ends of the extension do never reaches the line itself.
void BoxBlurLines(const uint8_t* src, uint8_t* dst, int count, int lines, size_t step, size_t stride, double sigma) {
  std::array<int, kBoxes> radii = BoxRadii(sigma);
  int reach = 0;
  for (int& r : radii) reach += (r = std::clamp(r, 0, count));
  const int padded = count + 2 * reach;
  std::vector<int> a(static_cast<size_t>(padded) * 4), b(a.size());
  for (int line = 0; line < lines; ++line) {
    const uint8_t* in = src + stride * static_cast<size_t>(line);
    uint8_t* out = dst + stride * static_cast<size_t>(line);
    for (int x = 0; x < padded; ++x) {
      const uint8_t* p = in + step * static_cast<size_t>(std::clamp(x - reach, 0, count - 1));
      for (int ch = 0; ch < 4; ++ch) a[static_cast<size_t>(x * 4 + ch)] = p[ch];
    }
    for (int radius : radii) {
      BoxLine(a.data(), b.data(), padded, radius);
      std::swap(a, b);
    }
    for (int x = 0; x < count; ++x)
      for (int ch = 0; ch < 4; ++ch)
        out[step * static_cast<size_t>(x) + static_cast<size_t>(ch)] = static_cast<uint8_t>(a[static_cast<size_t>((x + reach) * 4 + ch)]);
  }
}

// One direction of the blur over `lines` lines of `count` pixels; the
// standard deviation is held to a third of the line, beyond which a wider
// kernel would only sample the clamped edge again.
void BlurDirection(const uint8_t* src, uint8_t* dst, int count, int lines, size_t step, size_t stride, float sigma) {
  const float s = std::min(sigma, std::max(1, count) / 3.0f);
  if (s > kWideSigma) return BoxBlurLines(src, dst, count, lines, step, stride, s);
  static std::vector<int> kernel;
  Kernel(s, kernel);
  BlurLines(src, dst, count, lines, step, stride, kernel);
}

void BlurProgram(const Texture2D& source, Texture2D& dest, const Material& material, int pass) {
  const Texture2D* from = &source;
  Texture2D resized;
  if (source.width() != dest.width() || source.height() != dest.height()) {
    resized.Reinitialize(dest.width(), dest.height());
    engine::Graphics::Blit(&source, &resized);
    from = &resized;
  }
  const float sigma = material.GetFloat("_BlurSize", 1) * engine::Shader::GetGlobalFloat(kSizeFactor);
  // No blur below a twentieth of a texel, nor for a negative or NaN factor; an
  // infinite one is as wide as the texture.
  if (!(sigma >= 0.05f)) {
    engine::Graphics::CopyTexture(from, &dest);
    return;
  }
  const int w = dest.width(), h = dest.height();
  if (pass == 0) {
    BlurDirection(from->pixels().data(), dest.pixels().data(), w, h, 4, static_cast<size_t>(w) * 4, sigma);
  } else {
    // Along y: each column is a line, neighbours a row apart.
    BlurDirection(from->pixels().data(), dest.pixels().data(), h, w, static_cast<size_t>(w) * 4, 4, sigma);
  }
}

}  // namespace

engine::Shader* GaussianBlurRendererFeature::BlurShader() {
  // The initialiser runs once, so the program is registered a single time however often the shader
  // is asked for.
  static engine::Shader* shader = [] {
    engine::Graphics::RegisterBlitProgram(kShaderName, &BlurProgram);
    return engine::Shader::Find(kShaderName);
  }();
  return shader;
}

GaussianBlurPass::GaussianBlurPass(engine::RenderPassEvent passEvent, engine::Shader* shader, int iterations, float blurSpread,
                                   int downSample)
    : m_Iterations(iterations), m_BlurSpread(blurSpread), m_DownSample(downSample), bufferTex1(engine::PropertyToID("_GaussianBlur1")) {
  renderPassEvent = passEvent;
  // Without a shader the material stays empty, and Execute logs an error and returns before
  // recording anything.
  if (shader) gaussianBlurMat = Material::Create(shader->name());
}

GaussianBlurPass::~GaussianBlurPass() {
  if (Material* m = gaussianBlurMat.Get()) engine::Resources::Destroy(m);
  if (RenderTexture* t = bufferTex0.Get()) engine::Resources::Destroy(t);
}

void GaussianBlurPass::Execute(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) {
  if (!gaussianBlurMat) {
    engine::Debug::LogError("材质没找到！");
    return;
  }
  if (!renderingData.cameraData.postProcessEnabled) return;
  CommandBuffer* cmd = engine::CommandBufferPool::Get(k_RenderTag);
  const int blursBefore = blurs_;
  Render(*cmd, renderingData);
  context.ExecuteCommandBuffer(*cmd);
  if (blurs_ != blursBefore && context.Interrupted()) blurCutShort_ = true;
  engine::CommandBufferPool::Release(cmd);
}

void GaussianBlurPass::Render(CommandBuffer& cmd, engine::RenderingData& renderingData) {
  const engine::CameraData& camera = renderingData.cameraData;
  // A down-sampling below 1 would divide by zero: it counts as 1.
  const int down = std::max(1, m_DownSample);
  const int w = std::max(1, camera.targetWidth / down), h = std::max(1, camera.targetHeight / down);
  bool fresh = false;
  if (!bufferTex0) {
    RenderTexture* t = RenderTexture::Create(w, h, 0);
    t->SetName("GaussianBlurTexture");
    t->filterMode = engine::FilterMode::Bilinear;
    bufferTex0 = t;
    // A texture made again (the first was unloaded with the resources) holds no picture yet.
    fresh = true;
  }
  currentTarget = RenderTargetIdentifier::Of(bufferTex0.Get());
  if (fresh || Stale(camera)) {
    blurCutShort_ = false;
    m_blurSizeFactor = engine::Shader::GetGlobalFloat(kSizeFactor);
    m_lastCameraViewMatrix = camera.camera ? camera.camera->worldToCameraMatrix() : engine::Matrix4x4{};
    m_lastCameraProjectionMatrix = camera.camera ? camera.camera->projectionMatrix() : engine::Matrix4x4{};
    cmd.GetTemporaryRT(bufferTex1, w, h, 0, engine::FilterMode::Bilinear);
    m_bufferTex1Valid = true;
    const RenderTargetIdentifier temporary = RenderTargetIdentifier::Temporary(bufferTex1);
    cmd.Blit(source, currentTarget);
    for (int i = 0; i < m_Iterations; ++i) {
      cmd.SetMaterialFloat(gaussianBlurMat.Get(), "_BlurSize", m_BlurSpread * static_cast<float>(i) + 1);
      cmd.Blit(currentTarget, temporary, gaussianBlurMat.Get(), 0);
      cmd.Blit(temporary, currentTarget, gaussianBlurMat.Get(), 1);
    }
    ++blurs_;
  }
  cmd.Blit(currentTarget, source);
}

bool GaussianBlurPass::Stale(const engine::CameraData& camera) const {
  const float factor = engine::Shader::GetGlobalFloat(kSizeFactor);
  const engine::Matrix4x4 view = camera.camera ? camera.camera->worldToCameraMatrix() : engine::Matrix4x4{};
  const engine::Matrix4x4 projection = camera.camera ? camera.camera->projectionMatrix() : engine::Matrix4x4{};
  return blurCutShort_ || std::fabs(factor - m_blurSizeFactor) > std::numeric_limits<float>::denorm_min() || view != m_lastCameraViewMatrix ||
         projection != m_lastCameraProjectionMatrix;
}

engine::ScriptableRenderPass::Outcome GaussianBlurPass::Foresee(const engine::RenderingData& renderingData,
                                                                const engine::Texture2D*& picture) const {
  picture = nullptr;
  // Without a material or with post-processing off, Execute draws nothing.
  if (!gaussianBlurMat || !renderingData.cameraData.postProcessEnabled) return Outcome::Nothing;
  if (!bufferTex0 || Stale(renderingData.cameraData)) return Outcome::NeedsTarget;
  picture = bufferTex0.Get();
  return Outcome::Replaces;
}

void GaussianBlurPass::FrameCleanup(CommandBuffer* cmd) {
  // The temporary texture is taken only in frames that blur; the flag keeps a cached frame from
  // releasing one it never got.
  if (!m_bufferTex1Valid || !cmd) return;
  cmd->ReleaseTemporaryRT(bufferTex1);
  m_bufferTex1Valid = false;
}

void GaussianBlurRendererFeature::Create() {
  // The settings are copied into the pass here, so later changes to the feature's fields take
  // effect only after another Create.
  m_ScriptablePass = std::make_unique<GaussianBlurPass>(PassEvent, shader, iterations, blurSpread, downSample);
}

void GaussianBlurRendererFeature::AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData&) {
  if (!m_ScriptablePass) return;
  m_ScriptablePass->Setup(renderer.cameraColorTarget(), RenderTargetIdentifier::CameraTarget());
  // The renderer gets a plain pointer; the feature keeps ownership of the pass.
  renderer.EnqueuePass(m_ScriptablePass.get());
}
