// User-interface vertices, the vertex builder that graphics fill and mesh
// modifiers change, and the mesh a graphic keeps for the renderer.
// Thread: main thread. Plain values; the builder keeps its storage between
// uses, so rebuilding a mesh of the same size allocates nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace engine {

struct UIVertex {
  Vec3 position;
  Vec3 normal{0, 0, -1};
  Vec4 tangent{1, 0, 0, -1};
  Color color;
  Vec2 uv0, uv1, uv2, uv3;

  static UIVertex Simple(const Vec3& position, const Color& color, const Vec2& uv0) {
    UIVertex v;
    v.position = position;
    v.color = color;
    v.uv0 = uv0;
    return v;
  }
};

// A graphic's mesh: vertices and triangles (three indices each).
struct Mesh {
  std::vector<UIVertex> vertices;
  std::vector<uint32_t> indices;
  void Clear() {
    vertices.clear();
    indices.clear();
  }
};

// Builds a mesh from vertices and triangles. A triangle stream is the
// expanded form: three vertices per triangle, in order.
class VertexHelper {
 public:
  void Clear() {
    vertices_.clear();
    indices_.clear();
  }
  int currentVertCount() const { return static_cast<int>(vertices_.size()); }
  int currentIndexCount() const { return static_cast<int>(indices_.size()); }

  void AddVert(const UIVertex& v) { vertices_.push_back(v); }
  void AddVert(const Vec3& position, const Color& color, const Vec2& uv0) { AddVert(UIVertex::Simple(position, color, uv0)); }
  void AddTriangle(int a, int b, int c);
  // Four corners in order (bottom left, top left, top right, bottom right): two triangles.
  void AddUIVertexQuad(const UIVertex (&quad)[4]);
  // Appends a triangle stream: vertices as given, triangles 0-1-2, 3-4-5, ...
  // (a final incomplete group adds vertices without a triangle).
  void AddUIVertexTriangleStream(const std::vector<UIVertex>& stream);
  // The triangles as a stream of three vertices each (into `out`, replacing it).
  void GetUIVertexStream(std::vector<UIVertex>& out) const;
  UIVertex PopulateUIVertex(int index) const { return vertices_[static_cast<size_t>(index)]; }
  void SetUIVertex(const UIVertex& v, int index) { vertices_[static_cast<size_t>(index)] = v; }
  void FillMesh(Mesh& mesh) const {
    mesh.vertices.assign(vertices_.begin(), vertices_.end());
    mesh.indices.assign(indices_.begin(), indices_.end());
  }

  const std::vector<UIVertex>& vertices() const { return vertices_; }
  const std::vector<uint32_t>& indices() const { return indices_; }

 private:
  std::vector<UIVertex> vertices_;
  std::vector<uint32_t> indices_;
};

}  // namespace engine
