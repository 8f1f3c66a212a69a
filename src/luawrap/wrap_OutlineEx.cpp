// The script class "OutlineEx": the outline colour and width (also as color and width) and the
// mesh refresh after an alpha change.
#include "lua/bind/Binding.h"
#include "ui/MeshEffects.h"

namespace moonport {

const lua::bind::ClassInfo& WrapOutlineEx() {
    using D = lua::bind::Def<OutlineEx, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("OutlineEx", {
                                  D::Property("OutlineColor", &OutlineEx::color, &OutlineEx::SetColor),
                                  D::Property("OutlineWidth", &OutlineEx::width, &OutlineEx::SetWidth),
                                  D::Property("color", &OutlineEx::color, &OutlineEx::SetColor),
                                  D::Property("width", &OutlineEx::width, &OutlineEx::SetWidth),
                                  D::Method("UpdateAlpha", [](OutlineEx& o) { o.UpdateAlpha(); }),
                                  D::Method("ModifyMesh", [](OutlineEx& o) { o.UpdateAlpha(); }),
                              });
    return info;
}

}  // namespace moonport
