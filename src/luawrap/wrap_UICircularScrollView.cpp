// The script class "UICircularScrollView": the grid list filled by a count, its cell callback
// (cell object, instance number, 1-based position), the scroll and end-drag callbacks and the
// layout fields.
#include <memory>
#include <vector>

#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "luawrap/UiCallbacks.h"
#include "ui/components/CircularScrollView.h"

namespace moonport {

// Binds the list over engine::Component. Init wraps the script function as a callback taking a
// cell object and two ints, the form that the view's Init accepts.
const lua::bind::ClassInfo& WrapUICircularScrollView() {
    using V = CircularScrollView::UICircularScrollView;
    using D = lua::bind::Def<V, engine::Component>;
    using E = engine::PointerEventData;
    // The one-argument MoveToIndex leaves the duration to the view's own overload or default. The
    // layout numbers at the end are bound as plain fields, so writing one stores the value and
    // does not itself call UpdateSize or UpdateList.
    static const lua::bind::ClassInfo info = D::Class(
        "UICircularScrollView",
        {
            D::Method(
                "Init",
                [](V& v, lua::bind::Function fn) { v.Init(FromScript<engine::GameObject*, int, int>(fn)); }),
            D::Method("ShowList", [](V& v, int count) { v.ShowList(count); }),
            D::Method("UpdateList", [](V& v) { v.UpdateList(); }),
            D::Method("UpdateCell", [](V& v, int position) { v.UpdateCell(position); }),
            D::Method(
                "MoveToIndex", [](V& v, int position) { v.MoveToIndex(position); },
                [](V& v, int position, float duration) { v.MoveToIndex(position, duration); }),
            D::Method("UpdateSize", [](V& v) { v.UpdateSize(); }),
            D::Method("DisposeAll", [](V& v) { v.DisposeAll(); }),
            D::Method("OnBeginDrag", [](V& v, E& e) { v.OnBeginDrag(e); }),
            D::Method("OnDrag", [](V& v, E& e) { v.OnDrag(e); }),
            D::Method("OnEndDrag", [](V& v, E& e) { v.OnEndDrag(e); }),
            MOONPORT_CALLBACK_PROPERTY(D, V, AnginDrag),
            MOONPORT_CALLBACK_PROPERTY(D, V, endDrag),
            D::Property(
                "m_CellGameObject", [](const V& v) { return ObjectRef(v.m_CellGameObject.get()); },
                [](V& v, engine::GameObject* g) {
                    // The object is kept through a Handle built from the raw pointer. Null is
                    // stored the same way, and the getter reads the handle afresh instead of
                    // caching the object.
                    v.m_CellGameObject = engine::Handle<engine::GameObject>(g);
                }),
            D::Property(
                "m_Direction", [](const V& v) { return static_cast<int>(v.m_Direction); },
                [](V& v, int d) {
                    // Only 0 selects Horizontal; any other number, negative ones included, selects
                    // Vertical. A script that writes 7 therefore reads back the number of
                    // Vertical, not 7.
                    v.m_Direction = d == 0 ? CircularScrollView::e_Direction::Horizontal
                                           : CircularScrollView::e_Direction::Vertical;
                }),
            D::Field("m_Row", &V::m_Row),
            D::Field("m_SpacingH", &V::m_SpacingH),
            D::Field("m_SpacingV", &V::m_SpacingV),
            D::Field("m_StartX", &V::m_StartX),
            D::Field("m_StartY", &V::m_StartY),
        });
    return info;
}

}  // namespace moonport
