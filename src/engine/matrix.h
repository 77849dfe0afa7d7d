// 4 × 4 matrices for cameras and the drawing matrix: row-major, points as
// columns (p' = M · p). Plain values, any thread.
#pragma once

#include "engine/math.h"

namespace engine {

struct Matrix4x4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static Matrix4x4 Identity() { return {}; }
  static Matrix4x4 Translate(const Vec3& t);
  static Matrix4x4 Rotate(const Quat& q);
  static Matrix4x4 Scale(const Vec3& s);
  static Matrix4x4 TRS(const Vec3& t, const Quat& r, const Vec3& s);
  // Cameras look along +z: depth 0 at the near plane, 1 at the far plane.
  static Matrix4x4 Perspective(float fovDegrees, float aspect, float zNear, float zFar);
  static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar);

  float operator()(int row, int col) const { return m[row * 4 + col]; }
  float& operator()(int row, int col) { return m[row * 4 + col]; }
  Matrix4x4 operator*(const Matrix4x4& o) const;
  Vec3 MultiplyPoint(const Vec3& p) const;  // with the perspective divide
  Vec3 MultiplyVector(const Vec3& v) const;
  // The inverse; the identity when the matrix is singular.
  Matrix4x4 Inverse() const;
  friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

}  // namespace engine
