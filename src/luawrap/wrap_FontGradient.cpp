// The script class "FontGradient": the gradient's top and bottom colours (writing one rebuilds
// the text's mesh).
#include "engine/widgets/Graphics.h"
#include "lua/bind/Binding.h"
#include "ui/MeshEffects.h"

namespace moonport {
namespace {

void Refresh(FontGradient& g) {
    if (auto* graphic = g.graphic()) {
        graphic->SetVerticesDirty();
    }
}

}  // namespace

const lua::bind::ClassInfo& WrapFontGradient() {
    using D = lua::bind::Def<FontGradient, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("FontGradient", {
                                     D::Property(
                                         "topColor", [](const FontGradient& g) { return g.topColor; },
                                         [](FontGradient& g, engine::Color c) {
                                             g.topColor = c;
                                             Refresh(g);
                                         }),
                                     D::Property(
                                         "bottomColor", [](const FontGradient& g) { return g.bottomColor; },
                                         [](FontGradient& g, engine::Color c) {
                                             g.bottomColor = c;
                                             Refresh(g);
                                         }),
                                     D::Method("ModifyMesh", [](FontGradient& g) { Refresh(g); }),
                                 });
    return info;
}

}  // namespace moonport
