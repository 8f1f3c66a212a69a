// The value class "Color": four floats r, g, b, a (0 to 1) that scripts hold as copies, with
// + and - of colours, * by a colour or a number, / by a number, == and the named colours.
#include "engine/core/Math.h"
#include "lua/bind/Binding.h"
#include "luawrap/ValueText.h"

namespace moonport {

const lua::bind::ClassInfo& WrapColor() {
    using engine::Color;
    using D = lua::bind::Def<Color>;
    static const lua::bind::ClassInfo info =
        D::ValueClass("Color",
                      {
                          D::StaticMethod(
                              "New", [] { return Color{}; },
                              [](float r, float g, float b) {
                                  return Color{r, g, b, 1};
                              },
                              [](float r, float g, float b, float a) {
                                  return Color{r, g, b, a};
                              }),
                          D::StaticReadOnly("white",
                                            [] {
                                                return Color{1, 1, 1, 1};
                                            }),
                          D::StaticReadOnly("black",
                                            [] {
                                                return Color{0, 0, 0, 1};
                                            }),
                          D::StaticReadOnly("red",
                                            [] {
                                                return Color{1, 0, 0, 1};
                                            }),
                          D::StaticReadOnly("green",
                                            [] {
                                                return Color{0, 1, 0, 1};
                                            }),
                          D::StaticReadOnly("blue",
                                            [] {
                                                return Color{0, 0, 1, 1};
                                            }),
                          D::StaticReadOnly("yellow",
                                            [] {
                                                return Color{1, 0.92f, 0.016f, 1};
                                            }),
                          D::StaticReadOnly("gray",
                                            [] {
                                                return Color{0.5f, 0.5f, 0.5f, 1};
                                            }),
                          D::StaticReadOnly("clear",
                                            [] {
                                                return Color{0, 0, 0, 0};
                                            }),
                          D::Field("r", &Color::r),
                          D::Field("g", &Color::g),
                          D::Field("b", &Color::b),
                          D::Field("a", &Color::a),
                          D::Method("Clone", [](const Color& c) { return c; }),
                          D::StaticMethod("Lerp", &Color::Lerp),
                          D::Meta("__add", [](Color x, Color y) { return x + y; }),
                          D::Meta("__sub", [](Color x, Color y) { return x - y; }),
                          D::Meta(
                              "__mul", [](Color x, Color y) { return x * y; },
                              [](Color c, float s) { return c * s; }, [](float s, Color c) { return c * s; }),
                          D::Meta("__div", [](Color c, float s) { return c / s; }),
                          D::Meta("__eq", [](Color x, Color y) { return x == y; }),
                          D::Meta("__tostring",
                                  [](Color c) {
                                      return "RGBA" + ValueText({c.r, c.g, c.b, c.a});
                                  }),
                      });
    return info;
}

}  // namespace moonport
