// The script class "ScrollRect": the scroll view (content, axes, movement, normalised positions,
// velocity), its drag handlers for forwarding drags, and value-changed listeners.
#include <memory>

#include "engine/core/Log.h"
#include "engine/widgets/ScrollRect.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

// Binds the scroll view over engine::Component. The three drag handlers pass the event on by
// reference, so a script on another element can hand its own drag event to this view and both work
// on the same event object.
const lua::bind::ClassInfo& WrapScrollRect() {
    using D = lua::bind::Def<engine::ScrollRect, engine::Component>;
    using S = engine::ScrollRect;
    using E = engine::PointerEventData;
    // Two properties convert on the way through. The view stores its content as a game object
    // while scripts read and write a Transform, and null passes in both directions. movementType
    // travels as an int, and a value outside 0..2 becomes 1: writing 2 keeps 2, while 5 or -1
    // reads back as 1.
    static const lua::bind::ClassInfo info = D::Class(
        "ScrollRect",
        {
            D::Property(
                "content",
                [](const S& s) { return TransformRef(s.content() ? &s.content()->transform() : nullptr); },
                [](S& s, engine::Transform* t) { s.SetContent(t != nullptr ? t->gameObject() : nullptr); }),
            D::Field("horizontal", &S::horizontal),
            D::Field("vertical", &S::vertical),
            D::Property(
                "movementType", [](const S& s) { return static_cast<int>(s.movementType); },
                [](S& s, int t) { s.movementType = static_cast<S::MovementType>(t < 0 || t > 2 ? 1 : t); }),
            D::Field("elasticity", &S::elasticity),
            D::Field("inertia", &S::inertia),
            D::Field("decelerationRate", &S::decelerationRate),
            D::Field("scrollSensitivity", &S::scrollSensitivity),
            D::Property("velocity", &S::velocity, &S::SetVelocity),
            D::Property("normalizedPosition", &S::normalizedPosition, &S::SetNormalizedPosition),
            D::Property("horizontalNormalizedPosition", &S::horizontalNormalizedPosition,
                        &S::SetHorizontalNormalizedPosition),
            D::Property("verticalNormalizedPosition", &S::verticalNormalizedPosition,
                        &S::SetVerticalNormalizedPosition),
            D::Method("StopMovement", [](S& s) { s.StopMovement(); }),
            D::Method("OnBeginDrag", [](S& s, E& e) { s.OnBeginDrag(e); }),
            D::Method("OnDrag", [](S& s, E& e) { s.OnDrag(e); }),
            D::Method("OnEndDrag", [](S& s, E& e) { s.OnEndDrag(e); }),
            D::Method("AddValueChangedListener",
                      [](S& s, lua::bind::Function fn) {
                          // The closure holds its own copy of fn, so the listener does not depend
                          // on the parameter, which ends with this call. The result of AddListener
                          // goes back to the script.
                          return s.onValueChanged.AddListener([fn](engine::Vector2 v) {
                              // The listener runs inside the view's own notification, so a script
                              // error is stopped here rather than unwinding through the scrolling
                              // code that raised the event.
                              try {
                                  // The position arrives in Lua as two separate numbers, x then y,
                                  // not as one vector.
                                  fn.Call({lua::Value(v.x), lua::Value(v.y)});
                              } catch (const std::exception& e) {
                                  // The failure is only logged. The listener stays registered and
                                  // runs again at the next change.
                                  engine::Log::Error(std::string("[UI] A scroll listener failed: ") +
                                                     e.what());
                              }
                          });
                      }),
            D::Method("RemoveAllValueChangedListeners", [](S& s) { s.onValueChanged.RemoveAllListeners(); }),
        });
    return info;
}

}  // namespace moonport
