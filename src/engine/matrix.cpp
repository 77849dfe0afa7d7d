/*
 * Builds and combines the transforms and projections used on column points. The builders start
 * from the identity that a default matrix holds and overwrite only the cells that differ. Because
 * points stand on the right of a product, the rightmost factor acts first, and TRS depends on
 * that. Perspective puts the depth into w, which MultiplyPoint then divides by.
 */
#include "engine/matrix.h"

#include <cmath>
#include <numbers>

namespace engine {

Matrix4x4 Matrix4x4::Translate(const Vec3& t) {
  Matrix4x4 r;
  r(0, 3) = t.x;
  r(1, 3) = t.y;
  r(2, 3) = t.z;
  return r;
}

Matrix4x4 Matrix4x4::Rotate(const Quat& q) {
  // The columns of a rotation matrix are the images of the three unit axes, so turning each axis
  // by q gives the matrix directly.
  const Vec3 x = q * Vec3{1, 0, 0}, y = q * Vec3{0, 1, 0}, z = q * Vec3{0, 0, 1};
  Matrix4x4 r;
  const Vec3 cols[3] = {x, y, z};
  for (int c = 0; c < 3; ++c) {
    r(0, c) = cols[c].x;
    r(1, c) = cols[c].y;
    r(2, c) = cols[c].z;
  }
  return r;
}

Matrix4x4 Matrix4x4::Scale(const Vec3& s) {
  Matrix4x4 r;
  r(0, 0) = s.x;
  r(1, 1) = s.y;
  r(2, 2) = s.z;
  return r;
}

Matrix4x4 Matrix4x4::TRS(const Vec3& t, const Quat& q, const Vec3& s) { return Translate(t) * Rotate(q) * Scale(s); }

Matrix4x4 Matrix4x4::Perspective(float fovDegrees, float aspect, float zNear, float zFar) {
  // Dividing by 360 instead of 180 halves the angle while turning it into radians: 90 degrees
  // gives tan(45°) = 1, so f is 1.
  const float f = 1.0f / std::tan(fovDegrees * std::numbers::pi_v<float> / 360.0f);
  Matrix4x4 r;
  r(0, 0) = aspect != 0 ? f / aspect : 0;
  r(1, 1) = f;
  // With near 1 and far 11 these two cells are 1.1 and -1.1: z = 1 gives 0 / 1 = 0 and z = 11
  // gives 11 / 11 = 1. The planes must differ.
  r(2, 2) = zFar / (zFar - zNear);
  r(2, 3) = -zNear * zFar / (zFar - zNear);
  r(3, 2) = 1;
  // Clears the 1 left from the identity, so that w is exactly z.
  r(3, 3) = 0;
  return r;
}

Matrix4x4 Matrix4x4::Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  Matrix4x4 r;
  r(0, 0) = 2 / (right - left);
  r(1, 1) = 2 / (top - bottom);
  r(2, 2) = 1 / (zFar - zNear);
  // Moves the middle of the range to 0: left 0 and right 200 give scale 0.01 and offset -1, so x =
  // 200 lands on 1.
  r(0, 3) = -(right + left) / (right - left);
  r(1, 3) = -(top + bottom) / (top - bottom);
  r(2, 3) = -zNear / (zFar - zNear);
  return r;
}

Matrix4x4 Matrix4x4::operator*(const Matrix4x4& o) const {
  Matrix4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += (*this)(i, k) * o(k, j);
      r(i, j) = s;
    }
  return r;
}

Vec3 Matrix4x4::MultiplyPoint(const Vec3& p) const {
  const float x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
  const float y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
  const float z = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
  const float w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
  // A point with w = 0 has no finite projection; it is returned undivided.
  if (w == 0) return {x, y, z};
  return {x / w, y / w, z / w};
}

// Leaves out the fourth column, so directions and offsets are not moved by the translation.
Vec3 Matrix4x4::MultiplyVector(const Vec3& v) const {
  return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z, m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

// Gauss-Jordan elimination with partial pivoting.
Matrix4x4 Matrix4x4::Inverse() const {
  // The left half starts as this matrix and the right half as the identity; once the left is
  // reduced to the identity, the right holds the inverse.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? (*this)(i, j) : (j - 4 == i ? 1 : 0);
  for (int col = 0; col < 4; ++col) {
    // Taking the largest remaining entry as pivot avoids dividing by zero or by a needlessly small
    // number.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-12) return Identity();
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    // Copied first, because the loop overwrites a[col][col] while later columns still need the old
    // value.
    const double d = a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  Matrix4x4 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out(i, j) = static_cast<float>(a[i][4 + j]);
  return out;
}

}  // namespace engine
