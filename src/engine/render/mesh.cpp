/*
 * Appends triangles to the builder and converts between indexed and expanded form; new indices are
 * offset by the vertices already present, so shapes can be added one after another.
 */
#include "engine/render/mesh.h"

namespace engine {

void VertexHelper::AddTriangle(int a, int b, int c) {
  indices_.push_back(static_cast<uint32_t>(a));
  indices_.push_back(static_cast<uint32_t>(b));
  indices_.push_back(static_cast<uint32_t>(c));
}

void VertexHelper::AddUIVertexQuad(const UIVertex (&quad)[4]) {
  const int start = currentVertCount();
  for (const UIVertex& v : quad) AddVert(v);
  AddTriangle(start, start + 1, start + 2);
  AddTriangle(start + 2, start + 3, start);
}

void VertexHelper::AddUIVertexTriangleStream(const std::vector<UIVertex>& stream) {
  const int start = currentVertCount();
  vertices_.insert(vertices_.end(), stream.begin(), stream.end());
  // Adding to i rather than subtracting from size() keeps an empty stream from wrapping around.
  // Five vertices give one triangle.
  for (size_t i = 0; i + 2 < stream.size(); i += 3) {
    const int base = start + static_cast<int>(i);
    AddTriangle(base, base + 1, base + 2);
  }
}

void VertexHelper::GetUIVertexStream(std::vector<UIVertex>& out) const {
  out.clear();
  out.reserve(indices_.size());
  for (uint32_t index : indices_) out.push_back(vertices_[index]);
}

}  // namespace engine
