// The script class "DynamicCircularScrollView": the list of cells sized by their texts, its cell
// callback (cell object, instance number, 1-based position, template index, width, height), the
// scroll callback (horizontal normalised position), the drag callbacks, MovePos and the layout
// fields.
#include <memory>
#include <string>
#include <vector>

#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "luawrap/UiCallbacks.h"
#include "ui/components/CircularScrollView.h"

namespace moonport {

const lua::bind::ClassInfo& WrapDynamicCircularScrollView() {
    using V = CircularScrollView::DynamicCircularScrollView;
    using D = lua::bind::Def<V, engine::Component>;
    using E = engine::PointerEventData;
    static const lua::bind::ClassInfo info = D::Class(
        "DynamicCircularScrollView",
        {
            D::Method("Init",
                      [](V& v, lua::bind::Function cell, lua::bind::Function scroll) {
                          v.Init(FromScript<engine::GameObject*, int, int, int, float, float>(cell),
                                 FromScript<float>(scroll));
                      }),
            D::Method("Clear", [](V& v) { v.Clear(); }),
            D::Method("AddTextItem", [](V& v, const std::string& text, int t) { v.AddTextItem(text, t); }),
            D::Method("UpdateItem", [](V& v) { v.UpdateItem(); }),
            D::Method("MoveToIndex", [](V& v, int position) { v.MoveToIndex(position); }),
            D::Method("DisposeAll", [](V& v) { v.DisposeAll(); }),
            D::Method("OnBeginDrag", [](V& v, E& e) { v.OnBeginDrag(e); }),
            D::Method("OnDrag", [](V& v, E& e) { v.OnDrag(e); }),
            D::Method("OnEndDrag", [](V& v, E& e) { v.OnEndDrag(e); }),
            MOONPORT_CALLBACK_PROPERTY(D, V, MovePos, float),
            MOONPORT_CALLBACK_PROPERTY(D, V, endDrag),
            MOONPORT_CALLBACK_PROPERTY(D, V, startDrag),
            D::Property(
                "m_CellGameObjectList",
                [](const V& v) {
                    std::vector<std::shared_ptr<engine::GameObject>> out;
                    for (const auto& h : v.m_CellGameObjectList) {
                        out.push_back(ObjectRef(h.get()));
                    }
                    return out;
                },
                [](V& v, std::vector<std::shared_ptr<engine::GameObject>> list) {
                    v.m_CellGameObjectList.clear();
                    for (auto& g : list) {
                        v.m_CellGameObjectList.emplace_back(g);
                    }
                }),
            D::Property(
                "m_Direction", [](const V& v) { return static_cast<int>(v.m_Direction); },
                [](V& v, int d) {
                    v.m_Direction = d == 0 ? CircularScrollView::e_Direction::Horizontal
                                           : CircularScrollView::e_Direction::Vertical;
                }),
            D::Field("m_SpacingH", &V::m_SpacingH),
            D::Field("m_SpacingV", &V::m_SpacingV),
            D::Field("m_StartX", &V::m_StartX),
            D::Field("m_StartY", &V::m_StartY),
        });
    return info;
}

}  // namespace moonport
