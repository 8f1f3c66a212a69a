// The value class "Quaternion": a rotation (x, y, z, w) that scripts hold as copies. q1 * q2
// combines rotations, q * v rotates a Vector3; Euler angles are in degrees.
#include "engine/core/Math.h"
#include "lua/bind/Binding.h"
#include "luawrap/ValueText.h"

namespace moonport {

// Overloads such as those of Euler, LookRotation and __mul are told apart by the number or the
// types of the arguments, so each form in a group needs a distinct signature.
const lua::bind::ClassInfo& WrapQuaternion() {
    using engine::Quaternion;
    using engine::Vector3;
    using D = lua::bind::Def<Quaternion>;
    // Writing eulerAngles replaces all four components at once. The angles read back need not be
    // the ones written, since 370 and 10 degrees are the same turn. For __mul the order of the
    // operands matters: a * b is in general not b * a, and a vector must stand on the right.
    static const lua::bind::ClassInfo info = D::ValueClass(
        "Quaternion",
        {
            D::StaticMethod(
                "New", [] { return Quaternion{}; },
                [](float x, float y, float z, float w) {
                    // The four numbers are stored as given, without normalising: New(0, 0, 0, 2)
                    // keeps w at 2. A script that needs a unit rotation has to pass unit values.
                    return Quaternion{x, y, z, w};
                }),
            D::StaticReadOnly("identity", [] { return Quaternion{}; }),
            D::StaticMethod(
                "Euler", [](float x, float y, float z) { return Quaternion::Euler(x, y, z); },
                [](Vector3 e) { return Quaternion::Euler(e); }),
            D::StaticMethod("AngleAxis", &Quaternion::AngleAxis),
            D::StaticMethod(
                "LookRotation", [](Vector3 forward) { return Quaternion::LookRotation(forward); },
                [](Vector3 forward, Vector3 up) { return Quaternion::LookRotation(forward, up); }),
            D::StaticMethod("Angle", &Quaternion::Angle),
            D::StaticMethod("Dot", &Quaternion::Dot),
            D::StaticMethod("Inverse", [](const Quaternion& q) { return q.Inverse(); }),
            D::Field("x", &Quaternion::x),
            D::Field("y", &Quaternion::y),
            D::Field("z", &Quaternion::z),
            D::Field("w", &Quaternion::w),
            D::Property(
                "eulerAngles", [](const Quaternion& q) { return q.EulerAngles(); },
                [](Quaternion& q, Vector3 e) { q = Quaternion::Euler(e); }),
            D::Method("Clone", [](const Quaternion& q) { return q; }),
            D::Meta(
                "__mul", [](const Quaternion& a, const Quaternion& b) { return a * b; },
                [](const Quaternion& q, Vector3 v) { return q * v; }),
            D::Meta("__eq", [](const Quaternion& a, const Quaternion& b) { return a == b; }),
            D::Meta("__tostring",
                    [](const Quaternion& q) {
                        // The components are listed in the same order as New takes them, x, y, z,
                        // w.
                        return ValueText({q.x, q.y, q.z, q.w});
                    }),
        });
    return info;
}

}  // namespace moonport
