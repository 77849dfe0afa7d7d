// The CPU renderer of the user-interface tree: every active root canvas of the
// world is laid out for the screen and its graphics' meshes are drawn, in
// hierarchy order, as textured, coloured triangles with alpha blending into
// an RGBA image. Good for screenshots and image tests, not for frame rates.
//
// Shaders are pixel programs chosen by the material's shader name:
//   "UI/Default": texture (uv0) × vertex colour × the material's "_Color";
//   "UI/Outline": the same glyph over an outline of colour "_OutlineColor"
//     and width "_OutlineWidth" (local units): the glyph's texture is clipped
//     to the rectangle uv1 (minimum) … uv2 (maximum), and a pixel is outline
//     where the clipped glyph lies within the width around it.
// A canvas passes uv1 and uv2 only when its additional shader channels name
// them; otherwise the program sees zeros. Unknown shader names draw as
// "UI/Default"; RegisterProgram adds programs.
// Thread: main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/asset.h"
#include "engine/material.h"
#include "engine/render/mesh.h"

namespace engine {

class World;
class Canvas;

// What a pixel program sees: one triangle's constants, and per pixel the interpolated vertex data.
struct ShadeTriangle {
  const Texture2D* texture = nullptr;  // null samples as white
  const Material* material = nullptr;
  Color tint;                 // the material's "_Color"
  Vec2 duvdx, duvdy;          // uv0 change per local unit along x and y
  float values[4] = {0, 0, 0, 0};  // program constants, set by its prepare step
  Color color;                     // a program constant colour
};
struct ShadePixel {
  Color color;
  Vec2 uv0, uv1, uv2;
};

// A vertex as the renderer draws it: screen pixels (x right, y down) and what
// its pixel program interpolates.
struct ScreenVertex {
  float x, y;
  ShadePixel data;
};

// One graphic's triangles, mapped to the screen, as a drawing backend gets them.
struct GraphicDraw {
  const ShadeTriangle* shade;  // texture, material, tint and program constants
  std::string_view shader;     // the program's name ("UI/Default" for unknown shaders)
  const ScreenVertex* vertices;
  const UIVertex* local;  // the same vertices in the graphic's local space
  size_t vertexCount;
  const uint32_t* indices;  // three a triangle, each below vertexCount
  size_t indexCount;
};

// Where the tree's graphics go instead of the CPU rasteriser (the GPU backend).
class UIDrawSink {
 public:
  virtual ~UIDrawSink() = default;
  virtual void Draw(const GraphicDraw& draw) = 0;
};

class UIRenderer {
 public:
  using Prepare = void (*)(ShadeTriangle&);
  using Program = Color (*)(const ShadeTriangle&, const ShadePixel&);
  static void RegisterProgram(std::string_view shaderName, Prepare prepare, Program program);

  struct Stats {
    int graphics = 0;
    int triangles = 0;
  };
  // Resizes `target` to width × height, clears it to the main camera's
  // background colour (opaque black without one) and draws the world's
  // root canvases in order of their sortingOrder, then of the hierarchy.
  static Stats Render(World& world, Texture2D& target, int width, int height);
  // Draws over `target` (already sized), without clearing it, the root
  // canvases that `which` accepts, in the same order as Render.
  static Stats DrawCanvases(World& world, Texture2D& target, const std::function<bool(const Canvas&)>& which);
  // Lays out the root canvases that `which` accepts for a width × height
  // screen and hands their graphics to `sink`, in drawing order. Keeps its
  // working storage between calls: a warm frame allocates nothing.
  static Stats DrawCanvases(World& world, int width, int height, const std::function<bool(const Canvas&)>& which,
                            UIDrawSink& sink);
  // Renders the screen (Screen's size) and writes it as a PNG; false when
  // the file cannot be written.
  static bool Screenshot(World& world, const std::string& pngPath);

  // uv0 change per local unit along x and y over the triangle a, b, c (the
  // pixel programs' duvdx and duvdy).
  static void UvGradients(const UIVertex& a, const UIVertex& b, const UIVertex& c, Vec2& duvdx, Vec2& duvdy);
  // What `shader`'s program gives at the centres of a grid over its texture:
  // `columns` x `rows` points `step` texels apart, the first at texel
  // (x0 + step/2, y0 + step/2) (rows counted from the top), each with `at`'s
  // colour, uv1 and uv2. Written row by row into `out`, columns * rows colours.
  // Lets a drawing backend bake what the CPU renderer draws into a texture.
  static void ShadeGrid(std::string_view shader, const ShadeTriangle& triangle, const ShadePixel& at, int x0, int y0, int step,
                        int columns, int rows, Color* out);

  // Samples a texture bilinearly at uv (0, 0 bottom left), clamped to its edges; white without a texture.
  static Color Sample(const Texture2D* texture, const Vec2& uv);
};

}  // namespace engine
