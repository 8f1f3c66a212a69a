// The script class "ChildScrollRect": BeginFunc (static), the function called when a touch or a
// drag begins on any inner view of a paged view, and the drag handlers for forwarding.
#include "lua/bind/Binding.h"
#include "luawrap/UiCallbacks.h"
#include "ui/components/NestedScroll.h"

namespace moonport {

const lua::bind::ClassInfo& WrapChildScrollRect() {
    using D = lua::bind::Def<ChildScrollRect, engine::Component>;
    using E = engine::PointerEventData;
    static const lua::bind::ClassInfo info =
        D::Class("ChildScrollRect",
                 {
                     D::StaticProperty(
                         "BeginFunc", [] { return ScriptOf(ChildScrollRect::BeginFunc); },
                         [](lua::bind::Function fn) { ChildScrollRect::BeginFunc = FromScript<>(fn); }),
                     D::Method("OnBeginDrag", [](ChildScrollRect& c, E& e) { c.OnBeginDrag(e); }),
                     D::Method("OnDrag", [](ChildScrollRect& c, E& e) { c.OnDrag(e); }),
                     D::Method("OnEndDrag", [](ChildScrollRect& c, E& e) { c.OnEndDrag(e); }),
                 });
    return info;
}

}  // namespace moonport
