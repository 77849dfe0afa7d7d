// The GPU backend of the window path: the same user-interface triangles as
// the CPU renderer (UIRenderer hands them over), drawn through SDL's
// renderer (OpenGL or OpenGL ES) into a frame texture of the screen's size.
// Textures go to the GPU once and again only when their version changes.
// Thread: main thread. Borrows the SDL renderer, which must outlive it.
//
// Programs: "UI/Default" as on the CPU; "UI/Outline" as the glyph clipped to
// its rectangle over copies of it moved by the outline's width in the CPU
// program's twelve directions, in the outline colour; any other program draws
// as "UI/Default". The camera passes of the render pipeline (post-processing)
// do not run on this path.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <SDL.h>

#include "engine/asset.h"
#include "engine/render/ui_renderer.h"

namespace engine {

class World;

class GpuRenderer : public UIDrawSink {
 public:
  explicit GpuRenderer(SDL_Renderer* renderer);
  ~GpuRenderer() override;
  GpuRenderer(const GpuRenderer&) = delete;
  GpuRenderer& operator=(const GpuRenderer&) = delete;

  // Draws the world's frame for a width x height screen into frame(): clears
  // to the main camera's background, each camera's canvases, then the
  // overlays. False when the frame texture cannot be made.
  bool Render(World& world, int width, int height);
  // The same straight into the renderer's own output (the window's back
  // buffer), which must be width x height: no frame texture to copy from at
  // present time. frame() is then null.
  bool RenderToOutput(World& world, int width, int height);
  SDL_Texture* frame() const { return direct_ ? nullptr : frame_; }
  // The last frame's pixels into `image` (resized to the frame's size). After
  // RenderToOutput, only until the output is presented.
  bool ReadBack(Texture2D& image);
  UIRenderer::Stats lastStats() const { return stats_; }
  // How many times a texture went to the GPU (first time or changed).
  uint64_t uploads() const { return uploads_; }

  void Draw(const GraphicDraw& draw) override;

 private:
  struct Cached {
    SDL_Texture* texture = nullptr;
    uint64_t version = 0;
    int width = 0, height = 0;
    uint64_t usedInFrame = 0;
  };
  bool EnsureFrame(int width, int height);
  void Draw(World& world, int width, int height);
  SDL_Texture* TextureFor(const Texture2D* texture);
  void Flush();
  void DropUnused();
  void AddDefault(const GraphicDraw& draw);
  void AddOutline(const GraphicDraw& draw);
  void AddVertex(float x, float y, const SDL_Color& color, const Vec2& uv);

  SDL_Renderer* renderer_;
  SDL_Texture* frame_ = nullptr;
  int frameWidth_ = 0, frameHeight_ = 0;
  bool direct_ = false;
  std::unordered_map<uint64_t, Cached> textures_;  // by the texture's instance id
  std::vector<SDL_Vertex> vertices_;
  std::vector<int> indices_;
  SDL_Texture* batchTexture_ = nullptr;
  uint64_t frameNumber_ = 0;
  uint64_t uploads_ = 0;
  UIRenderer::Stats stats_;
};

}  // namespace engine
