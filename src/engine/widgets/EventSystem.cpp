/*
 * Turns touches, mouse and arrow keys into events on interface objects, once a frame before the
 * update. Each pointer keeps a PointerEventData between frames; its position is cast against the
 * draw list, then press, drag and hover handling work from the topmost hit. A finger's data goes
 * away on release, leaving a short history for double taps, while the mouse's stays. The selected
 * object is tracked apart from the pointers and hears of updates and moves at the end. Objects are
 * held through handles across frames because handlers may destroy them.
 */
#include "engine/widgets/EventSystem.h"

#include <algorithm>
#include <memory>

#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/CanvasUpdate.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

constexpr float kDoubleClickSeconds = 0.3f;

struct State {
    bool installed = false;
    // By finger id, with -1 for the mouse. Held through unique_ptr, so that an entry's address
    // stays the same for as long as the pointer is tracked.
    std::map<int, std::unique_ptr<PointerEventData>> pointers;
    Handle<GameObject> selected;
    // Set while select and deselect handlers run.
    bool selectionGuard = false;
    bool mouseWasDown = false;
    // What a finger's last press was, kept after release so that a second tap counts.
    struct Press {
        Handle<GameObject> lastPress;
        float clickTime = 0;
        int clickCount = 0;
    };
    std::map<int, Press> history;
};

State& S() {
    static State s;
    return s;
}

bool Contains(const std::vector<Handle<GameObject>>& v, GameObject* g) {
    for (auto& h : v) {
        if (h.get() == g) {
            return true;
        }
    }
    return false;
}

// Moves the hover from the old object to the new one, events going to whole parent chains. Going
// from one button to another in the same panel, the first button exits and the second enters,
// while the panel, shared by both chains, hears nothing. A null newEnter exits everything.
void HandlePointerExitAndEnter(PointerEventData& data, GameObject* newEnter) {
    GameObject* oldEnter = data.pointerEnter.get();
    if (newEnter == nullptr || oldEnter == nullptr) {
        // Loops over a copy because the exit handlers run while data.hovered could still change.
        auto hovered = data.hovered;
        for (auto& h : hovered) {
            ExecuteEvents::Execute<IPointerExitHandler>(h.get(), data, &IPointerExitHandler::OnPointerExit);
        }
        data.hovered.clear();
        data.pointerEnter.reset();
        if (newEnter == nullptr) {
            return;
        }
    }
    if (oldEnter == newEnter && newEnter != nullptr) {
        return;
    }
    // The nearest object both chains share stays entered.
    GameObject* common = nullptr;
    if (oldEnter != nullptr) {
        for (GameObject* a = oldEnter; a != nullptr && common == nullptr; a = a->parent()) {
            for (GameObject* b = newEnter; b != nullptr; b = b->parent()) {
                if (a == b) {
                    common = a;
                    break;
                }
            }
        }
        // Exits run from the innermost object outwards and stop below the shared one; without a
        // shared one they go up to the root.
        for (GameObject* a = oldEnter; a != nullptr && a != common; a = a->parent()) {
            ExecuteEvents::Execute<IPointerExitHandler>(a, data, &IPointerExitHandler::OnPointerExit);
            // Takes dead handles out along the way, so objects destroyed while hovered don't pile
            // up in the list.
            std::erase_if(data.hovered, [a](auto& h) { return h.get() == a || !h.alive(); });
        }
    }
    data.pointerEnter = Handle<GameObject>(newEnter);
    for (GameObject* b = newEnter; b != nullptr && b != common; b = b->parent()) {
        ExecuteEvents::Execute<IPointerEnterHandler>(b, data, &IPointerEnterHandler::OnPointerEnter);
        if (!Contains(data.hovered, b)) {
            data.hovered.push_back(Handle<GameObject>(b));
        }
    }
}

void DeselectIfSelectionChanged(GameObject* currentOver, BaseEventData& data) {
    GameObject* selectHandler = ExecuteEvents::GetEventHandler<ISelectHandler>(currentOver);
    // A press outside the selected object clears the selection. The new object is not selected
    // here; that is left to its own handlers.
    if (selectHandler != EventSystem::currentSelectedGameObject()) {
        EventSystem::SetSelectedGameObject(nullptr);
    }
    (void)data;
}

bool ShouldStartDrag(Vector2 press, Vector2 current, float threshold, bool useThreshold) {
    if (!useThreshold) {
        return true;
    }
    Vector2 d = press - current;
    // Compares squares to spare the root: with threshold 10 a move of (6, 8) gives 100 >= 100 and
    // starts the drag.
    return d.x * d.x + d.y * d.y >= threshold * threshold;
}

// Handles both edges of a press. On the way down it records the objects that the later drag, up
// and click will go to, so those fields must hold until the release below clears them.
void ProcessPress(PointerEventData& data, bool pressed, bool released) {
    GameObject* currentOver = data.pointerCurrentRaycast.gameObject.get();
    if (pressed) {
        data.eligibleForClick = true;
        data.delta = {};
        data.dragging = false;
        data.useDragThreshold = true;
        data.pressPosition = data.position;
        data.pointerPressRaycast = data.pointerCurrentRaycast;
        DeselectIfSelectionChanged(currentOver, data);
        // Touches don't hover and the mouse's hover is updated while its button is up, so the
        // object under a press may not have been entered yet. It hears enter before down.
        if (data.pointerEnter.get() != currentOver) {
            HandlePointerExitAndEnter(data, currentOver);
        }
        GameObject* newPressed = ExecuteEvents::ExecuteHierarchy<IPointerDownHandler>(
            currentOver, data, &IPointerDownHandler::OnPointerDown);
        // An object that takes clicks but not presses still has to be remembered, or the release
        // would find nothing to click.
        if (newPressed == nullptr) {
            newPressed = ExecuteEvents::GetEventHandler<IPointerClickHandler>(currentOver);
        }
        const float now = static_cast<float>(Time::unscaledTime());
        // Counts quick presses on the same object: at 1.00, 1.25 and 1.50 seconds they count 1, 2
        // and 3, since each is measured from the one before. A gap of 0.3 or more, or another
        // object, starts again at 1.
        if (newPressed != nullptr && newPressed == data.lastPress.get() &&
            now - data.clickTime < kDoubleClickSeconds) {
            ++data.clickCount;
        } else {
            data.clickCount = 1;
        }
        data.clickTime = now;
        data.pointerPress = Handle<GameObject>(newPressed);
        data.lastPress = Handle<GameObject>(newPressed);
        data.rawPointerPress = Handle<GameObject>(currentOver);
        // The drag handler may be a parent of the pressed object, such as a scrolling list around
        // a button. It is told now, before any movement is measured against the threshold.
        GameObject* drag = ExecuteEvents::GetEventHandler<IDragHandler>(currentOver);
        data.pointerDrag = Handle<GameObject>(drag);
        if (drag != nullptr) {
            ExecuteEvents::Execute<IInitializePotentialDragHandler>(
                drag, data, &IInitializePotentialDragHandler::OnInitializePotentialDrag);
        }
    }
    if (released) {
        // Up is sent wherever the pointer is let go, and before the click.
        ExecuteEvents::Execute<IPointerUpHandler>(data.pointerPress.get(), data,
                                                  &IPointerUpHandler::OnPointerUp);
        GameObject* upHandler = ExecuteEvents::GetEventHandler<IPointerClickHandler>(currentOver);
        // A click needs the release over the same click handler that was pressed, so sliding off a
        // button before letting go cancels it. A drag that took the press over has cleared the
        // eligibility as well.
        if (data.pointerPress.get() != nullptr && data.pointerPress.get() == upHandler &&
            data.eligibleForClick) {
            ExecuteEvents::Execute<IPointerClickHandler>(data.pointerPress.get(), data,
                                                         &IPointerClickHandler::OnPointerClick);
        }
        data.eligibleForClick = false;
        data.pointerPress.reset();
        data.rawPointerPress.reset();
        // A press that never passed the threshold sent no begin, so it gets no end either.
        if (data.pointerDrag.get() != nullptr && data.dragging) {
            ExecuteEvents::Execute<IEndDragHandler>(data.pointerDrag.get(), data,
                                                    &IEndDragHandler::OnEndDrag);
        }
        // Cleared after the end event, whose handlers can still read the drag's state.
        data.dragging = false;
        data.pointerDrag.reset();
    }
}

void ProcessDrag(PointerEventData& data) {
    GameObject* drag = data.pointerDrag.get();
    // Holding still sends no drag events, even after the drag has begun.
    if (drag == nullptr || !data.IsPointerMoving()) {
        return;
    }
    if (!data.dragging &&
        ShouldStartDrag(data.pressPosition, data.position, static_cast<float>(EventSystem::dragThreshold()),
                        data.useDragThreshold)) {
        ExecuteEvents::Execute<IBeginDragHandler>(drag, data, &IBeginDragHandler::OnBeginDrag);
        data.dragging = true;
    }
    if (data.dragging) {
        // Once another object takes the drag, the pressed one gets its up event and loses the
        // click: scrolling a list by one of its buttons doesn't press the button. An object that
        // handles both keeps its press and can still be clicked on release.
        if (data.pointerPress.get() != drag) {
            ExecuteEvents::Execute<IPointerUpHandler>(data.pointerPress.get(), data,
                                                      &IPointerUpHandler::OnPointerUp);
            data.eligibleForClick = false;
            data.pointerPress.reset();
            data.rawPointerPress.reset();
        }
        // Reads the handle again, since the handlers called above may have destroyed the object.
        ExecuteEvents::Execute<IDragHandler>(data.pointerDrag.get(), data, &IDragHandler::OnDrag);
    }
}

PointerEventData& Pointer(int id, bool& created) {
    auto& slot = S().pointers[id];
    created = !slot;
    if (!slot) {
        slot = std::make_unique<PointerEventData>();
        slot->pointerId = id;
        // A finger's data is made anew with each touch. Taking over the last press lets a second
        // tap be counted as a double one.
        if (auto h = S().history.find(id); h != S().history.end()) {
            slot->lastPress = h->second.lastPress;
            slot->clickTime = h->second.clickTime;
            slot->clickCount = h->second.clickCount;
        }
    }
    return *slot;
}

void UpdatePosition(PointerEventData& data, Vector2 position, bool created) {
    // A new pointer has no earlier position, so its first delta would otherwise be a jump from the
    // default one.
    data.delta = created ? Vector2{} : position - data.position;
    data.position = position;
    data.used = false;
    auto hits = EventSystem::RaycastAll(position);
    // The hits come topmost first. An empty result means that the pointer is over no graphic.
    data.pointerCurrentRaycast = hits.empty() ? RaycastResult{} : hits.front();
}

}  // namespace

GameObject* BaseEventData::selectedObject() const {
    return EventSystem::currentSelectedGameObject();
}

void EventSystem::Install() {
    auto& s = S();
    if (s.installed) {
        return;
    }
    s.installed = true;
    Application::Instance().AddFrameHook(FramePhase::BeforeUpdate, [] { Process(); });
}

int EventSystem::dragThreshold() {
    return static_cast<int>(
        BuildSettings::GetInt(ui_defaults::kDragThresholdSetting, ui_defaults::kDragThreshold));
}

GameObject* EventSystem::currentSelectedGameObject() {
    return S().selected.get();
}

void EventSystem::SetSelectedGameObject(GameObject* selected) {
    auto& s = S();
    // Selecting from inside a select or deselect handler is ignored, which keeps two objects'
    // handlers from calling each other without end. Selecting the current object again sends
    // nothing.
    if (s.selectionGuard || selected == s.selected.get()) {
        return;
    }
    s.selectionGuard = true;
    BaseEventData data;
    // While OnDeselect runs, the old object still counts as selected; by the time OnSelect runs,
    // the new one does.
    ExecuteEvents::Execute<IDeselectHandler>(s.selected.get(), data, &IDeselectHandler::OnDeselect);
    s.selected = Handle<GameObject>(selected);
    ExecuteEvents::Execute<ISelectHandler>(selected, data, &ISelectHandler::OnSelect);
    s.selectionGuard = false;
}

PointerEventData* EventSystem::GetPointerData(int pointerId) {
    auto it = S().pointers.find(pointerId);
    return it == S().pointers.end() ? nullptr : it->second.get();
}

bool EventSystem::IsPointerOverGameObject(int pointerId) {
    auto* p = GetPointerData(pointerId);
    return p != nullptr && p->pointerCurrentRaycast.isValid();
}

void EventSystem::Reset() {
    // Drops the state without sending up, exit or deselect events. The installed flag stays set,
    // because the frame hook is still there and a second one would process input twice.
    S().pointers.clear();
    S().selected.reset();
    S().mouseWasDown = false;
    S().history.clear();
}

std::vector<RaycastResult> EventSystem::RaycastAll(Vector2 screenPoint) {
    // In the order the interface reaches the screen, so that what is seen on top is hit first.
    std::vector<RaycastResult> hits;
    const auto drawList = CanvasUpdate::DrawList();
    for (size_t i = 0; i < drawList.size(); ++i) {
        Graphic* g = drawList[i].graphic;
        if (!g->raycastTarget || !g->isActiveAndEnabled()) {
            continue;
        }
        const Camera* cam = drawList[i].camera;
        if (!g->Raycast(screenPoint, cam)) {
            continue;
        }
        RaycastResult r;
        r.gameObject = Handle<GameObject>(g->gameObject());
        r.graphic = g;
        r.eventCamera = cam;
        r.screenPosition = screenPoint;
        // The place in the draw list, so a larger depth is nearer to the viewer.
        r.depth = static_cast<int>(i);
        hits.push_back(r);
    }
    // The draw list runs from bottom to top, and callers take the front hit as the topmost.
    std::reverse(hits.begin(), hits.end());
    return hits;
}

void EventSystem::Process() {
    auto& s = S();
    // Touches: present ones are pressed or held; tracked ones that are gone were released.
    std::vector<int> seen;
    for (int i = 0; i < Input::touchCount(); ++i) {
        Touch t = Input::GetTouch(i);
        bool created = false;
        // The created flag doubles as the press edge: a finger without data has just come down.
        // Its drag handling starts with the next frame.
        PointerEventData& data = Pointer(t.fingerId, created);
        UpdatePosition(data, t.position, created);
        seen.push_back(t.fingerId);
        ProcessPress(data, created, false);
        if (!created) {
            ProcessDrag(data);
        }
    }
    // The mouse: id -1, tracked while its left button is held; it also hovers. Without a mouse
    // nothing is cast for it.
    const bool mouseDown = Input::GetMouseButton(0);
    // A mouse tracked earlier is still processed after it goes missing, so that a held button gets
    // its release.
    if (Input::mousePresent() || s.pointers.count(-1) > 0) {
        bool created = false;
        PointerEventData& mouse = Pointer(-1, created);
        const bool wasDown = s.mouseWasDown;
        // Stored before any handler runs, with the old value kept aside for the edge tests below.
        s.mouseWasDown = mouseDown;
        UpdatePosition(mouse, Input::mousePosition(), false);
        if (created) {
            mouse.delta = {};
        }
        const bool pressed = mouseDown && !wasDown;
        const bool released = !mouseDown && wasDown;
        ProcessPress(mouse, pressed, released);
        if (!pressed) {
            // On the release frame ProcessPress has already cleared the drag object, so this does
            // nothing then.
            ProcessDrag(mouse);
        }
        // Hover stands still while the button is held, so the pressed object stays entered during
        // a drag and is left on the release frame at the earliest.
        if (!mouseDown) {
            HandlePointerExitAndEnter(mouse, mouse.pointerCurrentRaycast.gameObject.get());
        }
        Vector2 scroll = Input::mouseScrollDelta();
        if (scroll.x != 0 || scroll.y != 0) {
            mouse.scrollDelta = scroll;
            // Goes up from the object under the pointer, so a list scrolls even when the pointer
            // is over one of its items.
            ExecuteEvents::ExecuteHierarchy<IScrollHandler>(mouse.pointerCurrentRaycast.gameObject.get(),
                                                            mouse, &IScrollHandler::OnScroll);
        }
    }
    for (auto it = s.pointers.begin(); it != s.pointers.end();) {
        // The mouse's entry is kept for good; fingers reported this frame are still down.
        if (it->first == -1 || std::find(seen.begin(), seen.end(), it->first) != seen.end()) {
            ++it;
            continue;
        }
        PointerEventData& data = *it->second;
        // Released where it was last seen.
        auto hits = RaycastAll(data.position);
        data.pointerCurrentRaycast = hits.empty() ? RaycastResult{} : hits.front();
        data.delta = {};
        ProcessPress(data, false, true);
        // A lifted finger hovers over nothing, so everything it had entered is exited.
        HandlePointerExitAndEnter(data, nullptr);
        // Saved after the release handling and before erase(), which destroys the object that data
        // refers to.
        s.history[it->first] = {data.lastPress, data.clickTime, data.clickCount};
        it = s.pointers.erase(it);
    }
    // The selected object hears of every frame and of the arrow keys.
    if (GameObject* selected = s.selected.get()) {
        BaseEventData data;
        ExecuteEvents::Execute<IUpdateSelectedHandler>(selected, data,
                                                       &IUpdateSelectedHandler::OnUpdateSelected);
        AxisEventData axis;
        // One direction a frame, the first match winning: left and up pressed together move left.
        if (Input::GetKeyDown("left")) {
            axis.moveDir = MoveDirection::Left;
            axis.moveVector = {-1, 0};
        } else if (Input::GetKeyDown("right")) {
            axis.moveDir = MoveDirection::Right;
            axis.moveVector = {1, 0};
        } else if (Input::GetKeyDown("up")) {
            axis.moveDir = MoveDirection::Up;
            axis.moveVector = {0, 1};
        } else if (Input::GetKeyDown("down")) {
            axis.moveDir = MoveDirection::Down;
            axis.moveVector = {0, -1};
        }
        if (axis.moveDir != MoveDirection::None) {
            // Asks for the selection again, since OnUpdateSelected may have changed or destroyed
            // it.
            ExecuteEvents::Execute<IMoveHandler>(s.selected.get(), axis, &IMoveHandler::OnMove);
        }
    }
}

}  // namespace engine
