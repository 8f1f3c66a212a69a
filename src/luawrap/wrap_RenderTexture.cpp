// The script class "RenderTexture": a texture that cameras draw into (its name, size and pixels).
#include <string>

#include "engine/gfx/RenderPipeline.h"
#include "engine/gfx/RenderTexture.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapRenderTexture() {
    using engine::RenderTexture;
    using D = lua::bind::Def<RenderTexture>;
    static const lua::bind::ClassInfo info = D::Class(
        "RenderTexture", {
                             D::ReadOnly("name", [](const RenderTexture& t) { return t.name(); }),
                             D::ReadOnly("width", [](const RenderTexture& t) { return t.width(); }),
                             D::ReadOnly("height", [](const RenderTexture& t) { return t.height(); }),
                             // The pixel at (x, y) from the bottom-left corner; transparent black outside. A
                             // frame that nothing else takes is not drawn, so a read asks for the next one: a
                             // script reading every frame sees every frame drawn, one frame behind.
                             D::Method("GetPixel",
                                       [](const RenderTexture& t, int x, int y) {
                                           engine::RenderPipeline::RequestFrame();
                                           return t.GetPixel(x, y);
                                       }),
                         });
    return info;
}

}  // namespace moonport
