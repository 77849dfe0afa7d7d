// The GPU backend of the window path: the same user-interface triangles as
// the CPU renderer (UIRenderer hands them over), drawn through SDL's
// renderer (OpenGL or OpenGL ES) into a frame texture of the screen's size.
// Textures go to the GPU once and again only when their version changes.
// Thread: main thread. Borrows the SDL renderer, which must outlive it.
//
// Programs: "UI/Default" as on the CPU; "UI/Outline" as the CPU program
// itself draws it: its colours over each glyph's rectangle and reach are
// computed once on the CPU (distance field and all), kept in an atlas texture
// of baked glyphs keyed by glyph, texture version, width and colours, and
// drawn as textured triangles, so a warm frame bakes and allocates nothing.
// Any other program draws as "UI/Default".
//
// Camera passes of the render pipeline: a pass whose result is already made
// (the cached blur) is drawn as a texture over the frame where the CPU copies
// it, in place of the canvases it covers; a pass that must read the camera's
// target has the CPU draw the frame up to that camera (the blur's first
// frame, or after the camera moved), and that picture goes to the GPU.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include <SDL.h>

#include "engine/asset.h"
#include "engine/render/render_pipeline.h"
#include "engine/render/ui_renderer.h"

namespace engine {

class Camera;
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
  struct Stats {
    int graphics = 0;
    int triangles = 0;
    int pictures = 0;  // textures drawn over the whole frame for camera passes
  };
  Stats lastStats() const { return stats_; }
  // How many times a texture went to the GPU (first time or changed).
  uint64_t uploads() const { return uploads_; }
  // How many outlined glyphs were computed on the CPU and sent to the GPU.
  uint64_t outlineBakes() const { return outlineBakes_; }

  void Draw(const GraphicDraw& draw) override;

 private:
  struct Cached {
    SDL_Texture* texture = nullptr;
    uint64_t version = 0;
    int width = 0, height = 0;
    uint64_t usedInFrame = 0;
  };
  // One baked outlined glyph: everything its texels depend on.
  struct OutlineKey {
    uint64_t texture = 0, version = 0;
    int32_t glyph[4] = {};   // the glyph's rectangle, texels
    int32_t region[4] = {};  // the first texel, columns and rows baked
    int32_t step = 1;        // texels between baked points
    uint32_t width = 0;      // the outline width's bits
    uint32_t texelsPerUnit = 0;  // in 1/1024ths
    uint32_t color = 0, tint = 0, outline = 0;  // RGBA bytes
    bool operator==(const OutlineKey&) const = default;
  };
  struct OutlineKeyHash {
    size_t operator()(const OutlineKey& key) const;
  };
  struct OutlineCell {
    int x = 0, y = 0;  // the baked region's place in the outline atlas
  };
  struct CameraPicture {
    const Texture2D* replaces = nullptr;  // drawn over the frame
    bool afterCanvases = false;           // ... after the camera's canvases, which it hides
    bool needsCpu = false;
  };
  CameraPicture PictureOf(Camera& camera, int width, int height);
  void DrawOverFrame(const Texture2D* picture);
  bool EnsureFrame(int width, int height);
  void Draw(World& world, int width, int height);
  SDL_Texture* TextureFor(const Texture2D* texture);
  void Flush();
  void DropUnused();
  void AddDefault(const GraphicDraw& draw);
  void AddOutline(const GraphicDraw& draw);
  void AddOutlineTriangle(const GraphicDraw& draw, uint32_t i0, uint32_t i1, uint32_t i2);
  bool EnsureOutlineAtlas();
  const OutlineCell* OutlineCellFor(const OutlineKey& key, const GraphicDraw& draw, const ShadePixel& at, const Vec2& duvdx,
                                    const Vec2& duvdy);
  bool PlaceOutlineCell(int columns, int rows, OutlineCell& cell);
  void UseTexture(SDL_Texture* texture);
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
  SDL_Texture* outlineAtlas_ = nullptr;
  int outlineAtlasSize_ = 0;
  bool outlinePremultiplied_ = true;
  int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;  // where the next baked glyph goes
  std::unordered_map<OutlineKey, OutlineCell, OutlineKeyHash> outlineCells_;
  std::vector<Color> shaded_;
  std::vector<uint8_t> shadedBytes_;
  uint64_t outlineBakes_ = 0;
  Stats stats_;
  ScriptableRenderer passes_;
  Texture2D cpuFrame_;  // the CPU's frame when a pass reads the camera's target
};

}  // namespace engine
