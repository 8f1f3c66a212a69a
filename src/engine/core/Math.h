// Small vector, quaternion and rectangle types for transforms and layout.
#pragma once

#include <cmath>

namespace engine {

// A plain value type: operators return new vectors and leave their operands alone.
struct Vector2 {
    float x = 0, y = 0;
    Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
    Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
    Vector2 operator-() const { return {-x, -y}; }
    Vector2 operator*(float s) const { return {x * s, y * s}; }
    Vector2 operator/(float s) const { return {x / s, y / s}; }
    Vector2 Scale(Vector2 o) const { return {x * o.x, y * o.y}; }
    float Magnitude() const { return std::sqrt(x * x + y * y); }
    // Skips the square root, which is enough for comparing lengths: (3, 4) gives 25, to be tested
    // against a squared limit.
    float SqrMagnitude() const { return x * x + y * y; }
    // The unit vector in this direction; zero for a (near) zero vector.
    Vector2 Normalized() const {
        float len = Magnitude();
        // The cutoff keeps a tiny length out of the division, where rounding noise would decide
        // the direction.
        return len > 1e-5f ? *this / len : Vector2{};
    }
    static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
    static float Distance(Vector2 a, Vector2 b) { return (a - b).Magnitude(); }
    // t is clamped to [0, 1].
    static Vector2 Lerp(Vector2 a, Vector2 b, float t) {
        // With t at 1.5 the result is b, not a point beyond it.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return a + (b - a) * t;
    }
    // Exact comparison without tolerance, so values computed by different routes can differ in the
    // last bits and compare unequal.
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
    Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3 operator-() const { return {-x, -y, -z}; }
    Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vector3 Scale(Vector3 o) const { return {x * o.x, y * o.y, z * o.z}; }
    float Magnitude() const { return std::sqrt(x * x + y * y + z * z); }
    float SqrMagnitude() const { return x * x + y * y + z * z; }
    // The unit vector in this direction; zero for a (near) zero vector.
    Vector3 Normalized() const {
        float len = Magnitude();
        return len > 1e-5f ? *this / len : Vector3{};
    }
    static float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    // Order matters: X cross Y gives +Z, and swapping the operands flips the sign.
    static Vector3 Cross(Vector3 a, Vector3 b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static float Distance(Vector3 a, Vector3 b) { return (a - b).Magnitude(); }
    // t is clamped to [0, 1].
    static Vector3 Lerp(Vector3 a, Vector3 b, float t) {
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return a + (b - a) * t;
    }
    // Steps towards the target without overshooting: from 0 to 10 along one axis with a limit of 3
    // gives 3, and from 8 it gives exactly 10. A negative limit moves away from the target.
    static Vector3 MoveTowards(Vector3 current, Vector3 target, float maxDistance) {
        Vector3 d = target - current;
        float len = d.Magnitude();
        // The zero test matters when the limit is negative, since the division below would then be
        // by zero.
        if (len <= maxDistance || len == 0.0f) {
            return target;
        }
        return current + d * (maxDistance / len);
    }
    bool operator==(const Vector3&) const = default;
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vector4&) const = default;
};

// Defaults to all ones, unlike the vectors, which start at zero. Arithmetic includes the a
// component and does not clamp, so halving a colour halves a too and sums may exceed 1.
struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    Color operator+(Color o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    Color operator-(Color o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
    Color operator*(Color o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
    Color operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    Color operator/(float s) const { return {r / s, g / s, b / s, a / s}; }
    // t is clamped to [0, 1].
    static Color Lerp(Color x, Color y, float t) {
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return x + (y - x) * t;
    }
    bool operator==(const Color&) const = default;
};

// Width and height extend from the corner at x, y. Transform::rect measures that corner from the
// pivot, so x and y are often negative there.
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Rotations use the engine convention: Euler angles in degrees applied Z, then X, then Y.
struct Quaternion {
    // The default is the identity, so an empty initialiser means no rotation; AngleAxis and
    // LookRotation return it for a zero vector.
    float x = 0, y = 0, z = 0, w = 1;

    static Quaternion Identity() { return {}; }
    static Quaternion AngleAxis(float degrees, Vector3 axis);
    static Quaternion Euler(float x, float y, float z);
    static Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }
    static Quaternion LookRotation(Vector3 forward, Vector3 up = {0, 1, 0});
    Quaternion operator*(const Quaternion& o) const;
    Vector3 operator*(Vector3 v) const;
    // The conjugate equals the inverse only at unit length; no division by the squared length is
    // done.
    Quaternion Inverse() const { return {-x, -y, -z, w}; }
    // For unit quaternions, values near 1 and near -1 both mean almost the same rotation.
    static float Dot(const Quaternion& a, const Quaternion& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    }
    // Compares components, so q and -q are unequal although they rotate alike; Angle reports 0 for
    // that pair.
    bool operator==(const Quaternion&) const = default;
    Vector3 EulerAngles() const;
    static float Angle(const Quaternion& a, const Quaternion& b);
};

}  // namespace engine
