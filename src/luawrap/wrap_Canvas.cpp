// The script class "Canvas": the root of an interface tree (how it is placed: over the screen, in
// front of its camera or in the world; its sorting order; its scale factor).
#include <stdexcept>

#include "engine/gfx/Camera.h"
#include "engine/widgets/Canvas.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

const lua::bind::ClassInfo& WrapCanvas() {
    using engine::Canvas;
    using D = lua::bind::Def<Canvas, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "Canvas",
        {
            D::Field("sortingOrder", &Canvas::sortingOrder),
            D::Field("overrideSorting", &Canvas::overrideSorting),
            D::Property(
                "renderMode", [](const Canvas& c) { return static_cast<int>(c.renderMode); },
                [](Canvas& c, int mode) {
                    if (mode < 0 || mode > 2) {
                        throw std::invalid_argument(
                            "Canvas.renderMode is 0 (screen overlay), 1 (screen camera) or 2 (world)");
                    }
                    c.renderMode = static_cast<engine::RenderMode>(mode);
                }),
            D::Property(
                "worldCamera", [](const Canvas& c) { return ComponentRef(c.worldCamera()); },
                [](Canvas& c, engine::Camera* camera) { c.SetWorldCamera(camera); }),
            D::Field("planeDistance", &Canvas::planeDistance),
            D::Property(
                "scaleFactor", [](const Canvas& c) { return c.scaleFactor(); },
                [](Canvas& c, float value) { c.SetScaleFactor(value); }),
            D::ReadOnly("isRootCanvas", [](const Canvas& c) { return c.isRootCanvas(); }),
            D::ReadOnly("rootCanvas", [](const Canvas& c) { return ComponentRef(c.rootCanvas()); }),
            D::ReadOnly("renderOrder", [](const Canvas& c) { return c.renderOrder(); }),
        });
    return info;
}

}  // namespace moonport
