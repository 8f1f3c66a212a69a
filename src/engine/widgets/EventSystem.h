// Pointer and selection events for interface elements, fed by the engine's input (touches, the
// mouse, named keys) once per frame before the components' updates. A pointer's target is the
// topmost raycast-target graphic under it (in draw order, honouring raycast filters and masks);
// each event goes to the first object from the hit upward that has a handler for it: down, up,
// click, enter, exit, initialise-potential-drag, begin-drag, drag, end-drag, scroll, select,
// deselect, update-selected and move. A drag begins once the pointer has moved the drag
// threshold (the "ui.drag_threshold" setting, 10 pixels) from where it was pressed.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

namespace engine {

class Camera;
class Graphic;

struct RaycastResult {
    Handle<GameObject> gameObject;
    Graphic* graphic = nullptr;
    const Camera* eventCamera = nullptr;
    Vector2 screenPosition{};
    int depth = 0;  // place in draw order: higher is drawn later (on top)
    bool isValid() const { return gameObject.alive(); }
};

struct BaseEventData {
    bool used = false;
    void Use() { used = true; }
    GameObject* selectedObject() const;
};

struct PointerEventData : BaseEventData {
    enum class InputButton { Left = 0, Right = 1, Middle = 2 };
    int pointerId = 0;  // finger id of a touch, -1 for the left mouse button
    Vector2 position{};
    Vector2 delta{};
    Vector2 pressPosition{};
    Vector2 scrollDelta{};
    int clickCount = 0;
    float clickTime = 0;
    bool eligibleForClick = false;
    bool dragging = false;
    bool useDragThreshold = true;
    InputButton button = InputButton::Left;
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    Handle<GameObject> pointerEnter;
    Handle<GameObject> pointerPress;
    Handle<GameObject> lastPress;
    Handle<GameObject> rawPointerPress;
    Handle<GameObject> pointerDrag;
    std::vector<Handle<GameObject>> hovered;
    const Camera* pressEventCamera() const { return pointerPressRaycast.eventCamera; }
    const Camera* enterEventCamera() const { return pointerCurrentRaycast.eventCamera; }
    bool IsPointerMoving() const { return delta.x != 0 || delta.y != 0; }
};

enum class MoveDirection { Left = 0, Up = 1, Right = 2, Down = 3, None = 4 };

struct AxisEventData : BaseEventData {
    Vector2 moveVector{};
    MoveDirection moveDir = MoveDirection::None;
};

// Handler interfaces: a component that implements one receives that event.
struct IPointerEnterHandler {
    virtual ~IPointerEnterHandler() = default;
    virtual void OnPointerEnter(PointerEventData& e) = 0;
};
struct IPointerExitHandler {
    virtual ~IPointerExitHandler() = default;
    virtual void OnPointerExit(PointerEventData& e) = 0;
};
struct IPointerDownHandler {
    virtual ~IPointerDownHandler() = default;
    virtual void OnPointerDown(PointerEventData& e) = 0;
};
struct IPointerUpHandler {
    virtual ~IPointerUpHandler() = default;
    virtual void OnPointerUp(PointerEventData& e) = 0;
};
struct IPointerClickHandler {
    virtual ~IPointerClickHandler() = default;
    virtual void OnPointerClick(PointerEventData& e) = 0;
};
struct IInitializePotentialDragHandler {
    virtual ~IInitializePotentialDragHandler() = default;
    virtual void OnInitializePotentialDrag(PointerEventData& e) = 0;
};
struct IBeginDragHandler {
    virtual ~IBeginDragHandler() = default;
    virtual void OnBeginDrag(PointerEventData& e) = 0;
};
struct IDragHandler {
    virtual ~IDragHandler() = default;
    virtual void OnDrag(PointerEventData& e) = 0;
};
struct IEndDragHandler {
    virtual ~IEndDragHandler() = default;
    virtual void OnEndDrag(PointerEventData& e) = 0;
};
struct IScrollHandler {
    virtual ~IScrollHandler() = default;
    virtual void OnScroll(PointerEventData& e) = 0;
};
struct ISelectHandler {
    virtual ~ISelectHandler() = default;
    virtual void OnSelect(BaseEventData& e) = 0;
};
struct IDeselectHandler {
    virtual ~IDeselectHandler() = default;
    virtual void OnDeselect(BaseEventData& e) = 0;
};
struct IUpdateSelectedHandler {
    virtual ~IUpdateSelectedHandler() = default;
    virtual void OnUpdateSelected(BaseEventData& e) = 0;
};
struct IMoveHandler {
    virtual ~IMoveHandler() = default;
    virtual void OnMove(AxisEventData& e) = 0;
};

class ExecuteEvents {
  public:
    // Calls fn on every enabled component of `target` that implements H; whether any did.
    template <class H, class E>
    static bool Execute(GameObject* target, E& data, void (H::*fn)(E&)) {
        if (target == nullptr) {
            return false;
        }
        bool any = false;
        auto components = target->components();  // handlers may add or remove components
        for (auto& c : components) {
            if (c->destroyed() || !c->isActiveAndEnabled()) {
                continue;
            }
            if (auto* h = dynamic_cast<H*>(c.get())) {
                (h->*fn)(data);
                any = true;
            }
        }
        return any;
    }
    // The first object from `root` upward with an enabled H, or null.
    template <class H>
    static GameObject* GetEventHandler(GameObject* root) {
        for (GameObject* g = root; g != nullptr; g = g->parent()) {
            for (auto& c : g->components()) {
                if (!c->destroyed() && c->isActiveAndEnabled() && dynamic_cast<H*>(c.get()) != nullptr) {
                    return g;
                }
            }
        }
        return nullptr;
    }
    // Executes on the first object from `root` upward that handles H; answers that object.
    template <class H, class E>
    static GameObject* ExecuteHierarchy(GameObject* root, E& data, void (H::*fn)(E&)) {
        GameObject* handler = GetEventHandler<H>(root);
        if (handler != nullptr) {
            Execute<H>(handler, data, fn);
        }
        return handler;
    }
};

class EventSystem {
  public:
    // Hooks the per-frame pointer processing into the frame loop (on first use of the
    // interface; safe to call again).
    static void Install();
    // One pass over the input; the frame hook calls it, tests may too.
    static void Process();
    // Every raycast-target graphic under the screen point, topmost first.
    static std::vector<RaycastResult> RaycastAll(Vector2 screenPoint);

    static GameObject* currentSelectedGameObject();
    static void SetSelectedGameObject(GameObject* selected);
    static int dragThreshold();
    // Whether a pointer is over an interface element.
    static bool IsPointerOverGameObject(int pointerId = -1);
    // The event data of a pointer being tracked, or null.
    static PointerEventData* GetPointerData(int pointerId);
    // Forgets every pointer and the selection (tests).
    static void Reset();
};

}  // namespace engine
