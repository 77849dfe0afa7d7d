#include "engine/math.h"

#include <numbers>

namespace engine {
namespace {
constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

float NormalizeDegrees(float a) {
  a = std::fmod(a, 360.0f);
  if (a < 0) a += 360.0f;
  // Rounding noise close to a full turn reads as zero.
  if (a > 359.9999f) a = 0;
  return a;
}
}  // namespace

Quat Quat::AngleAxis(float degrees, const Vec3& axis) {
  float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (len == 0) return Identity();
  float half = degrees * kDegToRad * 0.5f;
  float s = std::sin(half) / len;
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quat Quat::Euler(const Vec3& d) {
  // Rotation about z first, then x, then y: q = qy * qx * qz.
  return AngleAxis(d.y, {0, 1, 0}) * AngleAxis(d.x, {1, 0, 0}) * AngleAxis(d.z, {0, 0, 1});
}

Vec3 Quat::EulerAngles() const {
  // Inverse of Euler() for the y * x * z order.
  float sinX = 2.0f * (w * x - y * z);
  sinX = sinX > 1 ? 1 : (sinX < -1 ? -1 : sinX);
  float ex = std::asin(sinX);
  float ey, ez;
  if (std::fabs(sinX) < 0.99999f) {
    ey = std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
    ez = std::atan2(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z));
  } else {
    ey = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
    ez = 0;
  }
  return {NormalizeDegrees(ex * kRadToDeg), NormalizeDegrees(ey * kRadToDeg), NormalizeDegrees(ez * kRadToDeg)};
}

Vec3 Quat::operator*(const Vec3& v) const {
  // v' = q v q^-1, expanded.
  Vec3 u{x, y, z};
  auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  Vec3 t = cross(u, v) * 2.0f;
  return v + t * w + cross(u, t);
}

}  // namespace engine
