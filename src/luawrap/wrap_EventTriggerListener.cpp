// The script class "EventTriggerListener": Get (static, adds the listener when missing) and the
// callbacks scripts set, each called with the listener's scene object and the event (a
// PointerEventData copy; nil for selection and move events), plus the handlers for forwarding.
#include "engine/core/GameObject.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "luawrap/UiCallbacks.h"
#include "ui/components/Behaviours.h"

namespace moonport {

const lua::bind::ClassInfo& WrapEventTriggerListener() {
    using L = EventTriggerListener;
    using D = lua::bind::Def<L, engine::Component>;
    using E = engine::PointerEventData;
    using G = engine::GameObject*;
    static const lua::bind::ClassInfo info =
        D::Class("EventTriggerListener",
                 {
                     D::StaticMethod(
                         "Get", [](engine::GameObject* g) { return ComponentRef(L::Get(g)); },
                         [](engine::Component* c) { return ComponentRef(L::Get(c)); }),
                     D::Method("OnPointerClick", [](L& l, E& e) { l.OnPointerClick(e); }),
                     D::Method("OnPointerDown", [](L& l, E& e) { l.OnPointerDown(e); }),
                     D::Method("OnPointerEnter", [](L& l, E& e) { l.OnPointerEnter(e); }),
                     D::Method("OnPointerExit", [](L& l, E& e) { l.OnPointerExit(e); }),
                     D::Method("OnPointerUp", [](L& l, E& e) { l.OnPointerUp(e); }),
                     D::Method("OnBeginDrag", [](L& l, E& e) { l.OnBeginDrag(e); }),
                     D::Method("OnDrag", [](L& l, E& e) { l.OnDrag(e); }),
                     D::Method("OnEndDrag", [](L& l, E& e) { l.OnEndDrag(e); }),
                     D::Method("OnSelect",
                               [](L& l) {
                                   engine::BaseEventData e;
                                   l.OnSelect(e);
                               }),
                     D::Method("OnUpdateSelected",
                               [](L& l) {
                                   engine::BaseEventData e;
                                   l.OnUpdateSelected(e);
                               }),
                     D::Method("OnMove",
                               [](L& l) {
                                   engine::AxisEventData e;
                                   l.OnMove(e);
                               }),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onClick, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onDown, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onEnter, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onExit, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onUp, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onDrag, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onBeginDrag, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onEndDrag, G, E&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onSelect, G, engine::BaseEventData&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onUpdateSelect, G, engine::BaseEventData&),
                     MOONPORT_CALLBACK_PROPERTY(D, L, onMove, G, engine::AxisEventData&),
                 });
    return info;
}

}  // namespace moonport
