// UIOutline: an outline around a user-interface graphic (typically a text)
// in one draw pass. Each triangle of the graphic's mesh is enlarged outward
// by OutlineWidth, its uv0 extended by the texture distance that width
// covers, and its unexpanded uv rectangle passed in uv1 (minimum) and uv2
// (maximum) to the "UI/Outline" shader, which draws the outline from them
// with "_OutlineColor" and "_OutlineWidth".
// Thread: main thread. The vertex list is shared by every instance, so a
// warm rebuild allocates nothing.
#pragma once

#include <vector>

#include "engine/ui.h"

class UIOutline : public engine::MeshModifier {
 public:
  engine::Color OutlineColor{1, 1, 1, 1};
  int OutlineWidth = 0;  // in the graphic's local units
  bool m_createdMaterial = false;

  static std::vector<engine::UIVertex>& m_VetexList();

  // Sets the colour and gives the graphic a fresh outline material with it.
  void SetColor(const engine::Color& c);
  void ModifyMesh(engine::VertexHelper& vh) override;

  void Start() override { _Initialize(); }
  void OnDestroy() override;

  // Enlarges every complete triangle of the list in place (a last incomplete
  // group is left as it is). Public for the mesh tests.
  void _ProcessVertices(std::vector<engine::UIVertex>& vertices) const;

 private:
  void _Initialize();
  void _SetMaterial();
  bool CheckShader();
  void SetParams();
  void SetShaderChannels();
  void _Refresh();
  // Moves a corner W outward in both axes and its uv0 by the texture distance
  // W covers along the triangle's edges (perX, perY: uv per unit along the
  // horizontal and vertical edge, signed by the edge's direction).
  static void _SetNewPosAndUV(engine::UIVertex& v, int width, const engine::Vec2& center, const engine::Vec2& perX,
                              const engine::Vec2& perY, const engine::Vec2& uvMin, const engine::Vec2& uvMax);
  static engine::Vec2 UvPerUnit(const engine::Vec2& edge, const engine::Vec2& uv, bool forward);
  static float _Min(float a, float b, float c);
  static float _Max(float a, float b, float c);
  static engine::Vec2 _Min(const engine::Vec2& a, const engine::Vec2& b, const engine::Vec2& c);
  static engine::Vec2 _Max(const engine::Vec2& a, const engine::Vec2& b, const engine::Vec2& c);
};
