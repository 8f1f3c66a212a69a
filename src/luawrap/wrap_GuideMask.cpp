// The script class "GuideMask": the tutorial mask (Instance, the last one created), its target
// and frame (Guide), the click-through switch, the filter, the position helpers and the scripts'
// free inputPos slot. Canvases and cameras are passed as their components (a canvas may also be
// passed as its scene object).
#include <stdexcept>

#include "engine/gfx/Camera.h"
#include "engine/widgets/Canvas.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "ui/components/GuideMask.h"

namespace moonport {
namespace {

// Accepts either the canvas itself or any other component of the scene object that carries it. The
// cast is tried first, and only if it fails is the component's scene object searched. A null
// component fails the cast, skips the search and ends in the exception, so callers never get a
// null canvas back.
engine::Canvas* CanvasOf(engine::Component* c) {
    auto* canvas = dynamic_cast<engine::Canvas*>(c);
    if (canvas == nullptr && c != nullptr) {
        canvas = c->gameObject()->GetComponent<engine::Canvas>();
    }
    if (canvas == nullptr) {
        throw std::invalid_argument("GuideMask needs a canvas");
    }
    return canvas;
}

// The variant for scripts that pass the scene object. A null object and an object without a canvas
// both leave the pointer null, so the one check below covers both cases and the result is never
// null.
engine::Canvas* CanvasOf(engine::GameObject* g) {
    engine::Canvas* canvas = g != nullptr ? g->GetComponent<engine::Canvas>() : nullptr;
    if (canvas == nullptr) {
        throw std::invalid_argument("GuideMask needs a canvas");
    }
    return canvas;
}

// Unlike CanvasOf this does not throw: dynamic_cast gives null for a null component and also for
// one that is not a camera. Both cases reach GuideMask as a null camera, and no search of the
// scene object is made.
const engine::Camera* CameraOf(engine::Component* c) {
    return dynamic_cast<const engine::Camera*>(c);
}

}  // namespace

const lua::bind::ClassInfo& WrapGuideMask() {
    using G = GuideMask;
    using D = lua::bind::Def<G, engine::Component>;
    using engine::Component;
    using engine::GameObject;
    using engine::Vector2;
    using engine::Vector3;
    // Built on the first call and kept for the life of the process, so each call returns a
    // reference to the same object.
    static const lua::bind::ClassInfo info = D::Class(
        "GuideMask", {
                         D::StaticProperty(
                             "Instance", [] { return ComponentRef(GuideMask::Instance.get()); },
                             [](GuideMask* mask) { GuideMask::Instance = engine::Handle<GuideMask>(mask); }),
                         D::StaticField("inputPos", &GuideMask::inputPos),
                         D::Field("canClick", &G::canClick),
                         D::Method(
                             "Guide",
                             [](G& g, Component* canvas, GameObject* target, Vector3 offset) {
                                 // CanvasOf runs before Guide is entered, so a missing canvas
                                 // throws before the mask is changed.
                                 g.Guide(CanvasOf(canvas), target, offset);
                             },
                             [](G& g, GameObject* canvas, GameObject* target, Vector3 offset) {
                                 g.Guide(CanvasOf(canvas), target, offset);
                             }),
                         D::Method("GetGuideObjPos",
                                   [](G& g, Component* canvas, GameObject* target, Component* camera) {
                                       // The two lookups differ in strictness: a component without
                                       // a canvas raises an error, while a wrong camera argument
                                       // is passed on as null.
                                       return g.GetGuideObjPos(CanvasOf(canvas), target, CameraOf(camera));
                                   }),
                         D::Method("WorldToScreenPoint",
                                   [](G& g, Component* canvas, Vector3 world) {
                                       return g.WorldToScreenPoint(CanvasOf(canvas), world);
                                   }),
                         D::Method("IsRaycastLocationValid",
                                   [](G& g, Vector2 screen, Component* camera) {
                                       return g.IsRaycastLocationValid(screen, CameraOf(camera));
                                   }),
                         D::Method("GuideNotify", [](G& g) { g.GuideNotify(); }),
                         D::Method("DispatchNotify", [](G& g) { g.DispatchNotify(); }),
                     });
    return info;
}

}  // namespace moonport
