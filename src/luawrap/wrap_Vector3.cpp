// The value class "Vector3": three floats x, y, z that scripts hold as copies, with the
// arithmetic operators (+, -, * and / by a number, unary -, ==) and the usual helpers.
#include "engine/core/Math.h"
#include "lua/bind/Binding.h"
#include "luawrap/ValueText.h"

namespace moonport {

// Builds the three-component vector's binding table once and returns a reference to it. Property
// reads and Clone take a const receiver, Set and Normalize write through a mutable one, and the
// operators work on copies, so an expression leaves its operands unchanged. Distance, Dot, Cross,
// Lerp and MoveTowards are bound straight to the engine's functions, while Scale needs a lambda
// because the engine offers it as a member call on the first operand. A change to an entry here
// therefore affects how scripts reach the maths, not the maths itself.
const lua::bind::ClassInfo& WrapVector3() {
    using engine::Vector3;
    using D = lua::bind::Def<Vector3>;
    // Initialised on the first call and kept until program exit, which is what makes it valid to
    // return by reference. None of the lambdas in the list captures anything, so they depend on no
    // local state of that first call.
    static const lua::bind::ClassInfo info =
        D::ValueClass("Vector3",
                      {
                          D::StaticMethod(
                              "New", [] { return Vector3{}; },
                              [](float x, float y) {
                                  // The two-number form fills z with 0, so New(2, 5) gives (2, 5,
                                  // 0). Overloads differ by argument count: none, two or three.
                                  return Vector3{x, y, 0};
                              },
                              [](float x, float y, float z) {
                                  return Vector3{x, y, z};
                              }),
                          D::StaticReadOnly("zero",
                                            [] {
                                                return Vector3{0, 0, 0};
                                            }),
                          D::StaticReadOnly("one",
                                            [] {
                                                return Vector3{1, 1, 1};
                                            }),
                          D::StaticReadOnly("up",
                                            [] {
                                                // The vertical axis is y, so the same name gives the
                                                // same x and y here as in Vector2, with z at 0.
                                                return Vector3{0, 1, 0};
                                            }),
                          D::StaticReadOnly("down",
                                            [] {
                                                return Vector3{0, -1, 0};
                                            }),
                          D::StaticReadOnly("left",
                                            [] {
                                                return Vector3{-1, 0, 0};
                                            }),
                          D::StaticReadOnly("right",
                                            [] {
                                                return Vector3{1, 0, 0};
                                            }),
                          D::StaticReadOnly("forward",
                                            [] {
                                                // Forward is +z. By the usual cross product formula,
                                                // right (1, 0, 0) crossed with up (0, 1, 0) gives z
                                                // = 1*1 - 0*0 = 1 and zeros elsewhere, which is this
                                                // vector. Changing the sign of one axis constant
                                                // would break that relation.
                                                return Vector3{0, 0, 1};
                                            }),
                          D::StaticReadOnly("back",
                                            [] {
                                                return Vector3{0, 0, -1};
                                            }),
                          D::Field("x", &Vector3::x),
                          D::Field("y", &Vector3::y),
                          D::Field("z", &Vector3::z),
                          D::ReadOnly("magnitude", [](const Vector3& v) { return v.Magnitude(); }),
                          D::ReadOnly("sqrMagnitude", [](const Vector3& v) { return v.SqrMagnitude(); }),
                          D::ReadOnly("normalized", [](const Vector3& v) { return v.Normalized(); }),
                          D::Method("Set",
                                    [](Vector3& v, float x, float y, float z) {
                                        // All three components are replaced at once. Unlike New,
                                        // Set has no two-number form that fills in z.
                                        v = {x, y, z};
                                    }),
                          D::Method("Magnitude", [](const Vector3& v) { return v.Magnitude(); }),
                          // Normalises in place and answers the result.
                          D::Method("Normalize",
                                    [](Vector3& v) {
                                        // The "normalized" property calls the same function on a
                                        // const vector, so the call leaves v alone and this
                                        // assignment is what makes the change in place.
                                        v = v.Normalized();
                                        // Answers a copy of the updated vector, so a later write
                                        // to the receiver does not reach the value returned here.
                                        return v;
                                    }),
                          D::Method("Clone", [](const Vector3& v) { return v; }),
                          D::StaticMethod("Distance", &Vector3::Distance),
                          D::StaticMethod("Dot", &Vector3::Dot),
                          D::StaticMethod("Cross", &Vector3::Cross),
                          D::StaticMethod("Lerp", &Vector3::Lerp),
                          D::StaticMethod("MoveTowards", &Vector3::MoveTowards),
                          D::StaticMethod("Scale", [](Vector3 a, Vector3 b) { return a.Scale(b); }),
                          D::Meta("__add", [](Vector3 a, Vector3 b) { return a + b; }),
                          D::Meta("__sub", [](Vector3 a, Vector3 b) { return a - b; }),
                          D::Meta(
                              "__mul", [](Vector3 v, float s) { return v * s; },
                              [](float s, Vector3 v) { return v * s; }),
                          D::Meta("__div", [](Vector3 v, float s) { return v / s; }),
                          D::Meta("__unm", [](Vector3 v) { return -v; }),
                          D::Meta("__eq", [](Vector3 a, Vector3 b) { return a == b; }),
                          D::Meta("__tostring",
                                  [](Vector3 v) {
                                      // The components are listed in x, y, z order, and that order
                                      // is what fixes their place in the text.
                                      return ValueText({v.x, v.y, v.z});
                                  }),
                      });
    return info;
}

}  // namespace moonport
