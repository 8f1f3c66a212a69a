// The script class "ScrollNesting": on an inner scroll view, the outer view that takes the drags
// along its axis, the cell that the outer circular list keeps while it is dragged (this object
// when the layout names it with an empty path), the inner view's direction and its own view.
#include "engine/widgets/ScrollRect.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "ui/components/NestedScroll.h"

namespace moonport {

const lua::bind::ClassInfo& WrapScrollNesting() {
    using engine::ScrollRect;
    using List = CircularScrollView::UICircularScrollView;
    using D = lua::bind::Def<ScrollNesting, engine::Component>;
    using E = engine::PointerEventData;
    static const lua::bind::ClassInfo info = D::Class(
        "ScrollNesting",
        {
            D::Property(
                "anotherScrollRect",
                [](const ScrollNesting& s) { return ComponentRef(s.anotherScrollRect.get()); },
                [](ScrollNesting& s, ScrollRect* r) { s.anotherScrollRect = engine::Handle<ScrollRect>(r); }),
            D::Property(
                "cell", [](const ScrollNesting& s) { return ObjectRef(s.cell.get()); },
                [](ScrollNesting& s, engine::GameObject* g) {
                    s.cell = engine::Handle<engine::GameObject>(g);
                }),
            D::Field("thisIsUpAndDown", &ScrollNesting::thisIsUpAndDown),
            D::Property(
                "thisScrollRect", [](const ScrollNesting& s) { return ComponentRef(s.thisScrollRect.get()); },
                [](ScrollNesting& s, ScrollRect* r) { s.thisScrollRect = engine::Handle<ScrollRect>(r); }),
            D::Property(
                "anotherCirScrollRect",
                [](const ScrollNesting& s) { return ComponentRef(s.anotherCirScrollRect.get()); },
                [](ScrollNesting& s, List* l) { s.anotherCirScrollRect = engine::Handle<List>(l); }),
            D::Method("OnBeginDrag", [](ScrollNesting& s, E& e) { s.OnBeginDrag(e); }),
            D::Method("OnDrag", [](ScrollNesting& s, E& e) { s.OnDrag(e); }),
            D::Method("OnEndDrag", [](ScrollNesting& s, E& e) { s.OnEndDrag(e); }),
        });
    return info;
}

}  // namespace moonport
