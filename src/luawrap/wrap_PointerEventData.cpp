// The script class "PointerEventData": what a pointer event tells its handlers (positions,
// movement, pointer id, click count, dragging, the pressed and entered objects). Scripts get a
// copy taken when the event was delivered.
#include <memory>

#include "engine/widgets/EventSystem.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

// Every getter takes the event as const and no property has a setter, so a handler can read the
// event but cannot steer later handling by writing to it.
const lua::bind::ClassInfo& WrapPointerEventData() {
    using D = lua::bind::Def<engine::PointerEventData>;
    using P = engine::PointerEventData;
    // The object properties go through ObjectRef with the pointer the handle gives at the moment
    // of reading, so they are looked up then and not when the copy was made. The button is
    // converted to int, so scripts compare it with numbers. Of the current raycast only the object
    // that was hit is exposed. IsPointerMoving is a method and not a property, so scripts have to
    // call it; without the call they would test the function itself, which is true in Lua.
    static const lua::bind::ClassInfo info = D::Class(
        "PointerEventData",
        {
            D::ReadOnly("position", [](const P& e) { return e.position; }),
            D::ReadOnly("delta", [](const P& e) { return e.delta; }),
            D::ReadOnly("pressPosition", [](const P& e) { return e.pressPosition; }),
            D::ReadOnly("scrollDelta", [](const P& e) { return e.scrollDelta; }),
            D::ReadOnly("pointerId", [](const P& e) { return e.pointerId; }),
            D::ReadOnly("clickCount", [](const P& e) { return e.clickCount; }),
            D::ReadOnly("clickTime", [](const P& e) { return e.clickTime; }),
            D::ReadOnly("dragging", [](const P& e) { return e.dragging; }),
            D::ReadOnly("eligibleForClick", [](const P& e) { return e.eligibleForClick; }),
            D::ReadOnly("button", [](const P& e) { return static_cast<int>(e.button); }),
            D::ReadOnly("pointerPress", [](const P& e) { return ObjectRef(e.pointerPress.get()); }),
            D::ReadOnly("pointerEnter", [](const P& e) { return ObjectRef(e.pointerEnter.get()); }),
            D::ReadOnly("pointerDrag", [](const P& e) { return ObjectRef(e.pointerDrag.get()); }),
            D::ReadOnly("rawPointerPress", [](const P& e) { return ObjectRef(e.rawPointerPress.get()); }),
            D::ReadOnly("pointerCurrentRaycastObject",
                        [](const P& e) { return ObjectRef(e.pointerCurrentRaycast.gameObject.get()); }),
            D::Method("IsPointerMoving", [](const P& e) { return e.IsPointerMoving(); }),
        });
    return info;
}

}  // namespace moonport
