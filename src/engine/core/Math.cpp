/*
 * Builds, combines and reads back rotations, taking and returning degrees but computing in
 * radians. Euler and LookRotation rest on AngleAxis, and EulerAngles undoes Euler, so the product
 * order in one and the formulas in the other must change together. Rotating a vector relies on
 * Inverse, which is a plain conjugate, so quaternions are expected to have unit length, as those
 * built here do up to rounding.
 */
#include "engine/core/Math.h"

#include <algorithm>
#include <numbers>

namespace engine {
namespace {
constexpr float kDeg2Rad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRad2Deg = 180.0f / std::numbers::pi_v<float>;

// Brings an angle into 0 up to but not including 360, so -90 becomes 270.
float NormalizeAngle(float a) {
    while (a < 0)
        a += 360.0f;
    while (a >= 360.0f)
        a -= 360.0f;
    return a;
}
}  // namespace

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
    float len = axis.Magnitude();
    if (len == 0) {
        return {};
    }
    float half = degrees * kDeg2Rad * 0.5f;
    float s = std::sin(half) / len;
    // Dividing the sine by the axis length lets callers pass an axis of any nonzero length.
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(float ex, float ey, float ez) {
    Quaternion qx = AngleAxis(ex, {1, 0, 0});
    Quaternion qy = AngleAxis(ey, {0, 1, 0});
    Quaternion qz = AngleAxis(ez, {0, 0, 1});
    return qy * qx * qz;
}

Quaternion Quaternion::operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
            w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z};
}

Vector3 Quaternion::operator*(Vector3 v) const {
    Quaternion p{v.x, v.y, v.z, 0};
    Quaternion r = (*this) * p * Inverse();
    return {r.x, r.y, r.z};
}

Vector3 Quaternion::EulerAngles() const {
    // Inverse of Euler(): rotation order Z, X, Y.
    float sinX = 2.0f * (w * x - y * z);
    sinX = std::clamp(sinX, -1.0f, 1.0f);
    float ex = std::asin(sinX);
    float ey, ez;
    if (std::fabs(sinX) < 0.9999f) {
        ey = std::atan2(2.0f * (w * y + x * z), 1.0f - 2.0f * (x * x + y * y));
        ez = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (x * x + z * z));
    } else {
        // Near a pitch of 90 or -90 degrees, yaw and roll turn about the same axis. Roll is set to
        // 0 and yaw carries both: Euler(90, 30, 10) reads back as about (90, 20, 0).
        ey = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
        ez = 0;
    }
    return {NormalizeAngle(ex * kRad2Deg), NormalizeAngle(ey * kRad2Deg), NormalizeAngle(ez * kRad2Deg)};
}

Quaternion Quaternion::LookRotation(Vector3 f, Vector3 up) {
    float len = f.Magnitude();
    if (len == 0) {
        return {};
    }
    f = f * (1.0f / len);
    // yaw around up, then pitch
    float yaw = std::atan2(f.x, f.z) * kRad2Deg;
    // Negated because a positive turn about X tips +Z towards -Y; looking straight up gives -90.
    float pitch = -std::asin(std::clamp(f.y, -1.0f, 1.0f)) * kRad2Deg;
    (void)up;
    return Euler(pitch, yaw, 0);
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
    float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // The absolute value treats q and -q as the same rotation, and the cap keeps rounding from
    // pushing acos outside its domain.
    dot = std::min(std::fabs(dot), 1.0f);
    return 2.0f * std::acos(dot) * kRad2Deg;
}

}  // namespace engine
