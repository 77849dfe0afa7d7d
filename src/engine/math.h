// Vectors, quaternions and colours of the engine.
// Plain values, any thread.
#pragma once

#include <cmath>

namespace engine {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Equality compares components exactly, with no tolerance, so results of different calculations
// may differ by rounding.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  friend bool operator==(const Vec3&, const Vec3&) = default;
  static Vec3 Scale(const Vec3& a, const Vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  // A zero divisor gives 0 for that component instead of infinity or NaN: (4, 6, 1) over (2, 0, 1)
  // is (2, 0, 1).
  static Vec3 Divide(const Vec3& a, const Vec3& b) {
    auto safe = [](float n, float d) { return d == 0 ? 0.0f : n / d; };
    return {safe(a.x, b.x), safe(a.y, b.y), safe(a.z, b.z)};
  }
  static Vec3 One() { return {1, 1, 1}; }
};

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const Vec4&, const Vec4&) = default;
};

// An axis-aligned rectangle: its minimum corner and its size.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  float xMin() const { return x; }
  float yMin() const { return y; }
  float xMax() const { return x + width; }
  float yMax() const { return y + height; }
  Vec2 center() const { return {x + width / 2, y + height / 2}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The default is opaque white, which is also what Material::GetColor returns for an absent name
// when no fallback is passed.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// Rotations. Euler angles are in degrees, applied z, then x, then y.
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;

  static Quat Identity() { return {}; }
  static Quat Euler(const Vec3& degrees);
  static Quat AngleAxis(float degrees, const Vec3& axis);
  Vec3 EulerAngles() const;
  // The conjugate, which equals the inverse only for a unit quaternion; nothing here normalises.
  Quat Inverse() const { return {-x, -y, -z, w}; }
  // The right operand acts first: (a * b) * v turns v by b, then by a. Euler relies on this order.
  Quat operator*(const Quat& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
  }
  Vec3 operator*(const Vec3& v) const;
  // Compares components, so q and its negation are unequal although they describe the same
  // rotation.
  friend bool operator==(const Quat&, const Quat&) = default;
};

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// t is not clamped: Lerp(10, 20, 1.5) gives 25. Pass t through Clamp01 to stay between a and b.
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace engine
