// Render textures on the CPU, the "current" render texture, the drawing
// matrix and the drawing calls that use them (copies, blits through a
// material's pixel program, textures drawn in drawing coordinates).
// Thread: main thread.
//
// Ownership: a RenderTexture made with Create is adopted by Resources and
// destroyed by whoever asked for it (Resources::Destroy); temporaries come
// from a pool (GetTemporary) and go back to it (ReleaseTemporary).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/asset.h"
#include "engine/material.h"

namespace engine {

enum class FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 };

class RenderTexture : public Texture2D {
 public:
  RenderTexture(int width, int height, int depth = 0) : Texture2D(width, height), depth(depth) {}
  int depth = 0;  // depth-buffer bits; the CPU renderer keeps none
  FilterMode filterMode = FilterMode::Bilinear;

  // A new render texture adopted by Resources.
  static RenderTexture* Create(int width, int height, int depth = 0);
  // The render texture drawing goes to; null: none (the screen).
  static RenderTexture* active();
  static void SetActive(RenderTexture* texture);
  // A pooled render texture of that size (its pixels are whatever the last user left).
  static RenderTexture* GetTemporary(int width, int height, int depth = 0, FilterMode filter = FilterMode::Bilinear);
  static void ReleaseTemporary(RenderTexture* texture);
  static int temporariesInUse();
};

// The drawing matrix of Graphics::DrawTexture: which drawing coordinates
// map onto the corners of the current render texture.
class GL {
 public:
  // Pixel coordinates: x from left to right, y from bottom to top; top < bottom puts the origin at the top.
  static void LoadPixelMatrix(float left, float right, float bottom, float top);
  // Drawing coordinates equal to the target's pixels, origin bottom left.
  static void LoadIdentity();
  static void PushMatrix();
  // Back to the matrix of the matching PushMatrix (the identity without one).
  static void PopMatrix();

  struct PixelMatrix {
    bool identity = true;
    float left = 0, right = 0, bottom = 0, top = 0;
  };
  static PixelMatrix current();
};

// A blit program: writes `dest` from `source` for one pass of a material's
// shader. Programs are known by shader name (RegisterBlitProgram).
using BlitProgram = void (*)(const Texture2D& source, Texture2D& dest, const Material& material, int pass);

class Graphics {
 public:
  // Copies `source` into `dest`, resampled bilinearly to dest's size.
  static void Blit(const Texture2D* source, Texture2D* dest);
  // Runs the material's shader pass from `source` into `dest` (a copy when
  // the shader has no blit program).
  static void Blit(const Texture2D* source, Texture2D* dest, const Material* material, int pass = 0);
  // Draws `texture` over the current render texture in the rectangle given in
  // drawing coordinates (the drawing matrix), blending by its alpha.
  static void DrawTexture(const Rect& rect, const Texture2D* texture);
  // An exact copy of a texture of the same size; false when the sizes differ.
  static bool CopyTexture(const Texture2D* source, Texture2D* dest);

  static void RegisterBlitProgram(std::string_view shaderName, BlitProgram program);

  struct Stats {
    uint64_t blits = 0;          // copies and material blits
    uint64_t materialBlits = 0;  // blits through a shader's program
    uint64_t drawTextures = 0;
  };
  static Stats& stats();
};

}  // namespace engine
