/*
 * Connects layout data, input events and scripts for small interface components. For components
 * that refer to other objects, ApplyFields only records paths, and Start or Awake later turns them
 * into handles, leaving handles that are already set alone. The event handlers then work through
 * those handles and test them for null on each use. Copying takes two steps: CloneTo copies the
 * state with handles that still point into the source, and RemapClone then passes them through the
 * clone map. The sorting components do their work in one Update and then disable themselves, so
 * they must be enabled again to react to a later change.
 */
#include "ui/components/Behaviours.h"

#include <algorithm>
#include <cstdint>

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/gfx/Renderers.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "ui/components/NestedScroll.h"

namespace moonport {
namespace {

using engine::GameObject;

// Sends an event with its object to the scripts. Without a script host it does nothing, and a
// standard exception from the dispatch is logged here, so it does not break the input handling
// that called it.
void Notify(const char* event, GameObject* object) {
    if (auto* host = engine::ScriptHost::Current()) {
        try {
            host->DispatchNotify({std::string(event), object});
        } catch (const std::exception& e) {
            engine::Log::Exception(std::string("[UI] Failed to notify '") + event + "': " + e.what() + ".");
        }
    }
}

// A missing or null field keeps the fallback. A number is turned into its digits and takes the
// same parser as a name, so 6 is parsed as "6".
engine::Ease ReadEase(const nlohmann::json& fields, const char* name, engine::Ease fallback) {
    auto it = fields.find(name);
    if (it == fields.end() || it->is_null()) {
        return fallback;
    }
    return it->is_string() ? engine::ParseEase(it->get<std::string>())
                           : engine::ParseEase(std::to_string(it->get<int>()));
}

}  // namespace

// --- EventTriggerListener ---

EventTriggerListener* EventTriggerListener::Get(GameObject* object) {
    if (object == nullptr) {
        throw std::invalid_argument("EventTriggerListener.Get needs a scene object");
    }
    // An existing listener is reused, so callers asking for the same object share one set of
    // callbacks. Assigning a callback therefore replaces what another caller put there.
    if (auto* found = object->GetComponent<EventTriggerListener>()) {
        return found;
    }
    return object->AddComponent<EventTriggerListener>();
}

EventTriggerListener* EventTriggerListener::Get(engine::Component* component) {
    if (component == nullptr) {
        throw std::invalid_argument("EventTriggerListener.Get needs a component");
    }
    return Get(component->gameObject());
}

// This and the handlers below pass on the object the listener sits on and the event by reference,
// so a callback works on the same event data as the caller. The leading text names the action and
// is not one of the arguments declared in the callback type.
void EventTriggerListener::OnPointerClick(engine::PointerEventData& e) {
    onClick("run onClick", gameObject(), e);
}
void EventTriggerListener::OnPointerDown(engine::PointerEventData& e) {
    onDown("run onDown", gameObject(), e);
}
void EventTriggerListener::OnPointerEnter(engine::PointerEventData& e) {
    onEnter("run onEnter", gameObject(), e);
}
void EventTriggerListener::OnPointerExit(engine::PointerEventData& e) {
    onExit("run onExit", gameObject(), e);
}
void EventTriggerListener::OnPointerUp(engine::PointerEventData& e) {
    onUp("run onUp", gameObject(), e);
}
void EventTriggerListener::OnSelect(engine::BaseEventData& e) {
    onSelect("run onSelect", gameObject(), e);
}
void EventTriggerListener::OnUpdateSelected(engine::BaseEventData& e) {
    onUpdateSelect("run onUpdateSelect", gameObject(), e);
}
void EventTriggerListener::OnMove(engine::AxisEventData& e) {
    onMove("run onMove", gameObject(), e);
}
void EventTriggerListener::OnDrag(engine::PointerEventData& e) {
    onDrag("run onDrag", gameObject(), e);
}
void EventTriggerListener::OnBeginDrag(engine::PointerEventData& e) {
    onBeginDrag("run onBeginDrag", gameObject(), e);
}
void EventTriggerListener::OnEndDrag(engine::PointerEventData& e) {
    onEndDrag("run onEndDrag", gameObject(), e);
}

// --- ButtonDOScale ---

void ButtonDOScale::Start() {
    // A target that is already set, by code or by copying, wins over the layout path. An empty
    // path means this object, which is why hasTargetPath_ is needed to tell it from no path at
    // all.
    if (!TargetGameObject && hasTargetPath_) {
        TargetGameObject = engine::Handle<GameObject>(
            targetPath_.empty() ? gameObject() : gameObject()->FindChild(targetPath_));
    }
}

void ButtonDOScale::OnPointerDown(engine::PointerEventData&) {
    if (GameObject* target = TargetGameObject.get()) {
        // Ends the tween still running on the target first; otherwise a quick press and release
        // would leave two tweens pulling the scale in different directions.
        engine::Tweens::Kill(target);
        // The goal is computed from scale 1, not from the current scale, so repeated presses do
        // not build up: a multiple of 0.9 always leads to (0.9, 0.9, 0.9). Negative durations
        // count as 0.
        engine::Tweens::ScaleTo(target, engine::Vector3{1, 1, 1} * ScaleMultiple,
                                std::max(ButtonDownDuration, 0.0f), engine::Tweens::Options(ButtonDownEase));
    }
}

void ButtonDOScale::OnPointerUp(engine::PointerEventData&) {
    if (GameObject* target = TargetGameObject.get()) {
        engine::Tweens::Kill(target);
        // Returns to (1, 1, 1), not to the scale before the press, so a target laid out at another
        // scale ends at 1 after its first click.
        engine::Tweens::ScaleTo(target, {1, 1, 1}, std::max(ButtonUpDuration, 0.0f),
                                engine::Tweens::Options(ButtonUpEase));
    }
}

// The target can be a different object that outlives this component, so its tween is stopped
// explicitly.
void ButtonDOScale::OnDestroy() {
    if (GameObject* target = TargetGameObject.get()) {
        engine::Tweens::Kill(target);
    }
}

void ButtonDOScale::ApplyFields(const nlohmann::json& fields) {
    if (auto it = fields.find("TargetGameObject"); it != fields.end() && it->is_string()) {
        targetPath_ = it->get<std::string>();
        hasTargetPath_ = true;
    }
    engine::ReadField(fields, "ScaleMultiple", ScaleMultiple);
    engine::ReadField(fields, "ButtonDownDuration", ButtonDownDuration);
    engine::ReadField(fields, "ButtonUpDuration", ButtonUpDuration);
    // The current value serves as the fallback, so a layout without the field keeps the ease
    // already set.
    ButtonDownEase = ReadEase(fields, "ButtonDownEase", ButtonDownEase);
    ButtonUpEase = ReadEase(fields, "ButtonUpEase", ButtonUpEase);
}

// --- ClickAnimation ---

void ClickAnimation::OnPointerDown(engine::PointerEventData&) {
    // Sets the scale at once, without a tween, and before the notification, so scripts that handle
    // the event already find the enlarged object.
    transform().SetLocalScale({1.1f, 1.1f, 1.1f});
    Notify("GAME_ClickAnimation_Down", gameObject());
}

void ClickAnimation::OnPointerUp(engine::PointerEventData&) {
    transform().SetLocalScale({1, 1, 1});
    Notify("GAME_ClickAnimation_Up", gameObject());
}

// --- DropDownEx ---

void DropDownEx::OnListCreated(GameObject* list) {
    // Stores the content of the newly created list for CreateBlocker, which needs it to scroll. It
    // is looked up again for each list, since a handle from an earlier list would not lead to the
    // new one.
    content = engine::Handle<GameObject>(list->FindChild("Viewport/Content"));
}

// Uses the blocker's creation as the moment to scroll the opened list to the selected item. The
// scrolling is an extra: whether or not content was found, the base class still makes the blocker.
GameObject* DropDownEx::CreateBlocker(GameObject* rootCanvas) {
    if (GameObject* c = content.get()) {
        float itemHeight = 0;
        // The item height: the rectangle of the item text's parent.
        if (auto* text = c->GetComponentInChildren<engine::Text>(true)) {
            if (GameObject* item = text->gameObject()->parent()) {
                itemHeight = item->transform().rect().height;
            }
        }
        // Moves the content up by one item height per preceding item: with height 30 and value 4,
        // y becomes 120. If no item was found the height stays 0 and the list opens at its top.
        c->transform().SetAnchoredPosition({0, itemHeight * static_cast<float>(value())});
    } else {
        engine::Log::Warning("[UI] The drop-down '" + gameObject()->name() +
                             "' has no list content to scroll.");
    }
    return engine::Dropdown::CreateBlocker(rootCanvas);
}

// --- CanvasAdapt / AutoSorting ---

void CanvasAdapt::Update() {
    GameObject* parent = gameObject()->parent();
    // The search starts at the parent, so this object's own canvas is not taken for the one above.
    // With no canvas above, the base order is 0.
    engine::Canvas* above = parent != nullptr ? parent->GetComponentInParent<engine::Canvas>(true) : nullptr;
    const int parentOrder = above != nullptr ? above->sortingOrder : 0;
    if (auto* own = gameObject()->GetComponent<engine::Canvas>()) {
        own->overrideSorting = true;
        // The order is set, not added to, so running again is harmless: a parent order of 10 and
        // offset 1 give 11 each time.
        own->sortingOrder = parentOrder + offset;
    } else {
        engine::Log::Warning("[UI] CanvasAdapt on '" + gameObject()->name() + "' has no canvas to sort.");
    }
    SetEnabled(false);
}

void CanvasAdapt::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "offset", offset);
}

void AutoSorting::Update() {
    if (auto* canvas = gameObject()->GetComponentInParent<engine::Canvas>(true)) {
        const int a = canvas->sortingOrder;
        // For example, a renderer with order 3 under a canvas of order 10 and offset 1 becomes 10
        // + 3 + 1 - 0 - 0 = 14. If the canvas later moves to 20, the next run gives 20 + 14 + 1 -
        // 10 - 1 = 24, so the renderer's own 3 is kept.
        for (auto* r : gameObject()->GetComponentsInChildren<engine::Renderer>(true)) {
            // Shift relative to the last canvas order; the offset is added once, not per run.
            r->sortingOrder = a + r->sortingOrder + offset - oldOrder - appliedOffset_;
        }
        // Recorded only after the loop, because each renderer must be shifted by the same old
        // values.
        oldOrder = a;
        appliedOffset_ = offset;
    }
    SetEnabled(false);
}

void AutoSorting::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "offset", offset);
}

// --- ChatLinkListener ---

void ChatLinkListener::Awake() {
    // Each handle is looked up only while empty, so one that was assigned or copied stays. The
    // scroll rectangle comes first because the circular list is searched for on its object.
    if (!Scroll) {
        Scroll = engine::Handle<engine::ScrollRect>(FindScrollRectUpward(gameObject(), 1));
    }
    if (!thisCirScrollRect) {
        if (auto* s = Scroll.get()) {
            thisCirScrollRect = engine::Handle<CircularScrollView::UICircularScrollView>(
                s->gameObject()->GetComponent<CircularScrollView::UICircularScrollView>());
        }
    }
    if (!cell && hasCellPath_) {
        cell =
            engine::Handle<GameObject>(cellPath_.empty() ? gameObject() : gameObject()->FindChild(cellPath_));
    }
}

void ChatLinkListener::OnBeginDrag(engine::PointerEventData& e) {
    if (auto* s = Scroll.get()) {
        // The scroll rectangle gets the preparing call before the begin call, the order in which
        // it would see a drag of its own.
        s->OnInitializePotentialDrag(e);
        s->OnBeginDrag(e);
    }
}

void ChatLinkListener::OnDrag(engine::PointerEventData& e) {
    // While isDown is set, movement neither scrolls the list nor marks the cell. The begin and end
    // of the drag are still forwarded, so the scroll rectangle is not left in an open drag.
    if (isDown) {
        return;
    }
    if (auto* s = Scroll.get()) {
        s->OnDrag(e);
    }
    if (auto* list = thisCirScrollRect.get()) {
        // Tells the circular list which cell the drag comes from; OnEndDrag clears it again.
        list->draggingCell = cell;
    }
}

void ChatLinkListener::OnEndDrag(engine::PointerEventData& e) {
    if (auto* s = Scroll.get()) {
        s->OnEndDrag(e);
    }
    if (auto* list = thisCirScrollRect.get()) {
        // Cleared whatever isDown says, so a flag changed during the drag cannot leave a stale
        // cell behind.
        list->draggingCell.reset();
    }
}

void ChatLinkListener::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "isDown", isDown);
    if (auto it = fields.find("cell"); it != fields.end() && it->is_string()) {
        cellPath_ = it->get<std::string>();
        hasCellPath_ = true;
    }
}

// --- UIRef / UIRefRoot ---

void UIRef::Awake() {
    engine::Destroy(this);
}

void UIRefRoot::Awake() {
    // Fills the list only when it is empty, so copied entries are kept. Each path adds one entry
    // in layout order, so scripts can rely on the index: paths "" and "Icon" give this object at 0
    // and the child at 1.
    if (Objects.empty()) {
        for (const std::string& path : paths_) {
            Objects.emplace_back(path.empty() ? gameObject() : gameObject()->FindChild(path));
        }
    }
}

void UIRefRoot::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "Objects", paths_);
}

// ---------------------------------------------------------------------------------------------
// Copies

engine::Component* EventTriggerListener::CloneTo(GameObject& owner) const {
    return owner.AddComponent<EventTriggerListener>();
}

engine::Component* ButtonDOScale::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<ButtonDOScale>();
    // This handle still refers to the source's target until RemapClone runs. The path is copied as
    // well, so a copy taken before Start can still find its target.
    copy->TargetGameObject = TargetGameObject;
    copy->ScaleMultiple = ScaleMultiple;
    copy->ButtonDownDuration = ButtonDownDuration;
    copy->ButtonDownEase = ButtonDownEase;
    copy->ButtonUpDuration = ButtonUpDuration;
    copy->ButtonUpEase = ButtonUpEase;
    copy->targetPath_ = targetPath_;
    copy->hasTargetPath_ = hasTargetPath_;
    return copy;
}

void ButtonDOScale::RemapClone(const engine::CloneMap& map) {
    TargetGameObject = map.Map(TargetGameObject);
}

engine::Component* ClickAnimation::CloneTo(GameObject& owner) const {
    return owner.AddComponent<ClickAnimation>();
}

engine::Component* DropDownEx::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<DropDownEx>();
    // Copies the part that belongs to the base drop-down; only the content handle is added here.
    CopyDropdownTo(*copy);
    copy->content = content;
    return copy;
}

void DropDownEx::RemapClone(const engine::CloneMap& map) {
    content = map.Map(content);
}

engine::Component* CanvasAdapt::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<CanvasAdapt>();
    copy->offset = offset;
    return copy;
}

engine::Component* AutoSorting::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<AutoSorting>();
    copy->offset = offset;
    // Both remembered values must go along. If they were 0, a copied renderer already at 14 under
    // a canvas of order 10 would be shifted again, to 10 + 14 + 1 = 25.
    copy->oldOrder = oldOrder;
    copy->appliedOffset_ = appliedOffset_;
    return copy;
}

engine::Component* ChatLinkListener::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<ChatLinkListener>();
    copy->Scroll = Scroll;
    copy->cell = cell;
    copy->isDown = isDown;
    copy->thisCirScrollRect = thisCirScrollRect;
    copy->cellPath_ = cellPath_;
    copy->hasCellPath_ = hasCellPath_;
    return copy;
}

// All three handles can point into the copied tree. Without this step, dragging in the copy would
// scroll the source's list and mark its cell.
void ChatLinkListener::RemapClone(const engine::CloneMap& map) {
    Scroll = map.Map(Scroll);
    cell = map.Map(cell);
    thisCirScrollRect = map.Map(thisCirScrollRect);
}

engine::Component* UIRef::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<UIRef>();
    copy->useObjName_ = useObjName_;
    copy->name_ = name_;
    copy->comp_ = comp_;
    copy->desc_ = desc_;
    copy->outputClipBoard_ = outputClipBoard_;
    return copy;
}

engine::Component* UIRefRoot::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<UIRefRoot>();
    copy->Objects = Objects;
    copy->paths_ = paths_;
    return copy;
}

void UIRefRoot::RemapClone(const engine::CloneMap& map) {
    // Replaced in place, so the entries keep the indexes that scripts use.
    for (auto& object : Objects) {
        object = map.Map(object);
    }
}

// ---------------------------------------------------------------------------------------------

void RegisterBehaviours() {
    using Types = engine::ComponentTypes;
    // Each name equals the TypeName() of its class; change the two together.
    Types::RegisterWithFields<EventTriggerListener>("EventTriggerListener");
    Types::RegisterWithFields<ButtonDOScale>("ButtonDOScale");
    Types::RegisterWithFields<ClickAnimation>("ClickAnimation");
    Types::RegisterWithFields<DropDownEx>("DropDownEx");
    Types::RegisterWithFields<CanvasAdapt>("CanvasAdapt");
    Types::RegisterWithFields<AutoSorting>("AutoSorting", Types::Shape::Plain);
    Types::RegisterWithFields<ChatLinkListener>("ChatLinkListener");
    Types::RegisterWithFields<UIRef>("UIRef", Types::Shape::Plain);
    Types::RegisterWithFields<UIRefRoot>("UIRefRoot", Types::Shape::Plain);
}

}  // namespace moonport
