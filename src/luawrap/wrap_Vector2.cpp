// The value class "Vector2": two floats x, y that scripts hold as copies, with the arithmetic
// operators (+, -, * and / by a number, unary -, ==) and the usual helpers.
#include "engine/core/Math.h"
#include "lua/bind/Binding.h"
#include "luawrap/ValueText.h"

namespace moonport {

// Builds the table that exposes the vector to scripts and returns a reference to it. The entries
// mix constants given as lambdas, member pointers for x and y, and functions that forward to the
// engine's own vector code. Set and Normalize take their receiver by non-const reference and so
// change it, while the operators take copies and answer new values. "__mul" lists two overloads so
// that the number may stand on either side of the vector, whereas "__div" accepts it on the right
// alone.
const lua::bind::ClassInfo& WrapVector2() {
    using engine::Vector2;
    using D = lua::bind::Def<Vector2>;
    // A function-local static is initialised once, on the first call, and C++ makes that first
    // call thread-safe. Later calls skip the whole list.
    static const lua::bind::ClassInfo info = D::ValueClass(
        "Vector2",
        {
            D::StaticMethod(
                "New", [] { return Vector2{}; },
                [](float x, float y) {
                    // New takes either no number or two; the list has no form for a single number.
                    return Vector2{x, y};
                }),
            D::StaticReadOnly("zero",
                              [] {
                                  return Vector2{0, 0};
                              }),
            D::StaticReadOnly("one",
                              [] {
                                  return Vector2{1, 1};
                              }),
            D::StaticReadOnly("up",
                              [] {
                                  // Up is +y, and down below is its exact negation.
                                  return Vector2{0, 1};
                              }),
            D::StaticReadOnly("down",
                              [] {
                                  return Vector2{0, -1};
                              }),
            D::StaticReadOnly("left",
                              [] {
                                  return Vector2{-1, 0};
                              }),
            D::StaticReadOnly("right",
                              [] {
                                  return Vector2{1, 0};
                              }),
            D::Field("x", &Vector2::x),
            D::Field("y", &Vector2::y),
            D::ReadOnly("magnitude", [](const Vector2& v) { return v.Magnitude(); }),
            D::ReadOnly("sqrMagnitude", [](const Vector2& v) { return v.SqrMagnitude(); }),
            D::ReadOnly("normalized", [](const Vector2& v) { return v.Normalized(); }),
            D::Method("Set",
                      [](Vector2& v, float x, float y) {
                          // The assignment goes through the reference, so both components of the
                          // caller's vector change together. With a by-value parameter it would be
                          // lost.
                          v = {x, y};
                      }),
            D::Method("Magnitude", [](const Vector2& v) { return v.Magnitude(); }),
            // Normalises in place and answers the result.
            D::Method("Normalize",
                      [](Vector2& v) {
                          v = v.Normalized();
                          // The lambda's deduced return type is a plain Vector2, so the answer is
                          // a copy and does not alias v.
                          return v;
                      }),
            D::Method("Clone", [](const Vector2& v) { return v; }),
            D::StaticMethod("Distance", &Vector2::Distance),
            D::StaticMethod("Dot", &Vector2::Dot),
            D::StaticMethod("Lerp", &Vector2::Lerp),
            D::StaticMethod("Scale", [](Vector2 a, Vector2 b) { return a.Scale(b); }),
            D::Meta("__add", [](Vector2 a, Vector2 b) { return a + b; }),
            D::Meta("__sub", [](Vector2 a, Vector2 b) { return a - b; }),
            D::Meta(
                "__mul", [](Vector2 v, float s) { return v * s; }, [](float s, Vector2 v) { return v * s; }),
            D::Meta("__div", [](Vector2 v, float s) { return v / s; }),
            D::Meta("__unm", [](Vector2 v) { return -v; }),
            D::Meta("__eq", [](Vector2 a, Vector2 b) { return a == b; }),
            D::Meta("__tostring",
                    [](Vector2 v) {
                        return ValueText({v.x, v.y});
                    }),
        });
    return info;
}

}  // namespace moonport
