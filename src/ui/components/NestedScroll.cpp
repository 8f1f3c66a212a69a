/*
 * Shares drags between a scroll view and the one around it, eases a paged view to whole pages and
 * shifts layers by a progress value. ScrollNesting and ChildScrollRect judge the direction when a
 * drag begins, switch views on or off to match and pass events outward; the end of the drag must
 * reach them, as it switches the views on again. ChildScrollRect also reports the release to a
 * ScrollPageControl on the outer view, which picks a page and moves there in Update. Separately,
 * SceneScroll turns its progress into an offset for the SceneScrollChild components below it.
 */
#include "ui/components/NestedScroll.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/widgets/Selectables.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::ScrollRect;

// The drag events arrive at the inner object, so the outer view is given both opening steps here,
// the preparing one first.
void ForwardBegin(ScrollRect* view, engine::PointerEventData& e) {
    if (view != nullptr) {
        view->OnInitializePotentialDrag(e);
        view->OnBeginDrag(e);
    }
}

}  // namespace

// The search starts at `from` itself and `skip` counts the views to pass over. With skip 1, an
// object that has its own view passes that one and gets the next view above it. The result is null
// when the parents run out first.
ScrollRect* FindScrollRectUpward(GameObject* from, int skip) {
    for (GameObject* g = from; g != nullptr; g = g->parent()) {
        if (auto* s = g->GetComponent<ScrollRect>()) {
            if (skip == 0) {
                return s;
            }
            --skip;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// ScrollNesting

bool ScrollNesting::IsHorizontal(engine::Vector2 delta) {
    // Strictly between 45 and 135 degrees from the up direction, without the rounding of an
    // arc cosine: exactly 45 or 135 degrees counts as vertical.
    return std::abs(delta.x) > std::abs(delta.y);
}

void ScrollNesting::Awake() {
    Resolve();
}

// Fills only empty handles, so assigned ones stay. It runs again at every drag start, which finds
// an outer view the object was placed under after Awake. The outer view must be resolved before
// the list, which is looked up on the same object.
void ScrollNesting::Resolve() {
    if (!thisScrollRect) {
        thisScrollRect = engine::Handle<ScrollRect>(gameObject()->GetComponent<ScrollRect>());
    }
    if (!anotherScrollRect) {
        anotherScrollRect = engine::Handle<ScrollRect>(FindScrollRectUpward(gameObject(), 1));
    }
    if (!anotherCirScrollRect) {
        if (ScrollRect* outer = anotherScrollRect.get()) {
            anotherCirScrollRect = engine::Handle<CircularScrollView::UICircularScrollView>(
                outer->gameObject()->GetComponent<CircularScrollView::UICircularScrollView>());
        }
    }
    // hasCellPath_ tells an empty path that was given from no path at all; without one the cell
    // stays empty.
    if (!cell && hasCellPath_) {
        // An empty path names this object (the cell the inner view sits on).
        cell =
            engine::Handle<GameObject>(cellPath_.empty() ? gameObject() : gameObject()->FindChild(cellPath_));
    }
}

void ScrollNesting::OnBeginDrag(engine::PointerEventData& e) {
    Resolve();
    ScrollRect* outer = anotherScrollRect.get();
    ScrollRect* own = thisScrollRect.get();
    if (outer == nullptr) {
        if (!warned_) {
            warned_ = true;
            engine::Log::Warning("[UI] ScrollNesting on '" + gameObject()->name() +
                                 "' has no outer scroll view; drags stay with its own view.");
        }
        return;
    }
    // The outer view gets the beginning whichever way the drag goes; the enabled flags set below
    // are what separates the two views.
    ForwardBegin(outer, e);
    const bool horizontal = IsHorizontal(e.delta);
    // The drag goes to the view that scrolls along it.
    const bool toOuter = horizontal == thisIsUpAndDown;
    // With an own view that scrolls up and down, a delta of (8, 3) is horizontal and goes to the
    // outer view, while (2, 9) stays here. With thisIsUpAndDown false it is the reverse: (2, 9)
    // goes to the outer view.
    outer->SetEnabled(toOuter);
    if (own != nullptr) {
        own->SetEnabled(!toOuter);
    }
    // The outer list knows the cell being dragged from here until OnEndDrag resets it.
    if (auto* list = anotherCirScrollRect.get()) {
        list->draggingCell = cell;
    }
}

void ScrollNesting::OnDrag(engine::PointerEventData& e) {
    if (ScrollRect* outer = anotherScrollRect.get()) {
        outer->OnDrag(e);
    }
}

void ScrollNesting::OnEndDrag(engine::PointerEventData& e) {
    ScrollRect* outer = anotherScrollRect.get();
    // OnBeginDrag switches nothing off without an outer view, so there is nothing to undo.
    if (outer == nullptr) {
        return;
    }
    outer->OnEndDrag(e);
    // Both views are switched on whichever had the drag; one left off would miss the next drag.
    outer->SetEnabled(true);
    if (ScrollRect* own = thisScrollRect.get()) {
        own->SetEnabled(true);
        own->OnEndDrag(e);  // it was disabled when the end arrived: let it stop dragging too
    }
    if (auto* list = anotherCirScrollRect.get()) {
        list->draggingCell.reset();
    }
}

void ScrollNesting::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "thisIsUpAndDown", thisIsUpAndDown);
    if (auto it = fields.find("cell"); it != fields.end() && it->is_string()) {
        cellPath_ = it->get<std::string>();
        hasCellPath_ = true;
    }
}

// ---------------------------------------------------------------------------------------------
// ChildScrollRect

ScrollRect* ChildScrollRect::Own() const {
    return gameObject()->GetComponent<ScrollRect>();
}

// OnBeginDrag calls this again while no outer view is known, so one that came above the object
// later is still found.
void ChildScrollRect::Awake() {
    if (!parentScrollRect) {
        parentScrollRect = engine::Handle<ScrollRect>(FindScrollRectUpward(gameObject(), 1));
    }
}

void ChildScrollRect::OnPointerDown(engine::PointerEventData&) {
    BeginFunc("run ChildScrollRect.BeginFunc");
}

void ChildScrollRect::OnBeginDrag(engine::PointerEventData& e) {
    BeginFunc("run ChildScrollRect.BeginFunc");
    if (!parentScrollRect) {
        Awake();
    }
    ScrollRect* parent = parentScrollRect.get();
    if (parent == nullptr) {
        if (!warned_) {
            warned_ = true;
            engine::Log::Warning("[UI] ChildScrollRect on '" + gameObject()->name() +
                                 "' has no outer scroll view; drags stay with its own view.");
        }
        // Keeps OnDrag and OnEndDrag from forwarding anything for this drag.
        shouldSendEvent = false;
        return;
    }
    // Sideways drags go to the outer view: (6, 2) is sent on, while (3, 3) stays here because the
    // comparison is strict. Unlike in ScrollNesting, the outer view hears of a drag only when it
    // is to have it.
    shouldSendEvent = std::abs(e.delta.x) > std::abs(e.delta.y);
    if (ScrollRect* own = Own()) {
        own->SetEnabled(!shouldSendEvent);
    }
    if (shouldSendEvent) {
        ForwardBegin(parent, e);
    }
}

void ChildScrollRect::OnDrag(engine::PointerEventData& e) {
    if (shouldSendEvent) {
        if (ScrollRect* parent = parentScrollRect.get()) {
            parent->OnDrag(e);
        }
    }
}

void ChildScrollRect::OnEndDrag(engine::PointerEventData& e) {
    // A drag that was not sent on left the own view enabled, so there is nothing to restore.
    if (!shouldSendEvent) {
        return;
    }
    if (ScrollRect* parent = parentScrollRect.get()) {
        // The release arrives at this object, so a page control on the outer view has to be told
        // from here to choose its page.
        if (auto* pages = parent->gameObject()->GetComponent<ScrollPageControl>()) {
            pages->OnPointerUp();
        }
    }
    if (ScrollRect* own = Own()) {
        own->SetEnabled(true);
        own->OnEndDrag(e);
    }
    shouldSendEvent = false;
}

// ---------------------------------------------------------------------------------------------
// ScrollPageControl

void ScrollPageControl::SetBtnList(int pages) {
    // The list is built anew, but curNum survives where it can: going from 6 pages to 4 turns a
    // curNum of 5 into 3.
    btnList.clear();
    if (pages <= 1) {
        // One page (or none): nothing to turn; the page width stays finite.
        if (pages == 1) {
            btnList.push_back(0);
        }
        loogNum = 1;
        curNum = 0;
        return;
    }
    // Pages are spread evenly over the normalised positions 0 to 1, and loogNum is the distance
    // between neighbours: 5 pages give 0.25 and the positions 0, 0.25, 0.5, 0.75 and 1.
    loogNum = 1.0f / static_cast<float>(pages - 1);
    for (int i = 0; i < pages; ++i) {
        btnList.push_back(static_cast<float>(i) / static_cast<float>(pages - 1));
    }
    curNum = std::clamp(curNum, 0, pages - 1);
}

float ScrollPageControl::Position() {
    ScrollRect* view = rect.get();
    return view != nullptr ? view->horizontalNormalizedPosition() : 0.0f;
}

void ScrollPageControl::OnEnable() {
    if (!rect) {
        rect = engine::Handle<ScrollRect>(gameObject()->GetComponent<ScrollRect>());
    }
}

void ScrollPageControl::OnPointerDown() {
    // A page move still running would pull against the finger, so it ends here. The position now
    // is what OnPointerUp measures the drag from.
    needMove_ = false;
    beginNum = Position();
}

void ScrollPageControl::OnPointerUp() {
    if (btnList.empty() || !rect) {
        return;
    }
    const float p = Position();
    // A press without any movement picks no page and makes no call.
    if (p == beginNum) {
        return;
    }
    const int last = static_cast<int>(btnList.size()) - 1;
    // Beyond the sensitivity each started page width counts as a full page. With 5 pages, loogNum
    // 0.25 and scrollSensitivity 0.05, moving from 0.25 to 0.35 is 0.4 of a width and turns one
    // page; moving by 0.3 is 1.2 widths and turns two.
    if (beginNum - p > scrollSensitivity) {
        curNum -= static_cast<int>(std::ceil((beginNum - p) / loogNum));
        curNum = std::max(curNum, 0);
    } else if (p - beginNum > scrollSensitivity) {
        curNum += static_cast<int>(std::ceil((p - beginNum) / loogNum));
        curNum = std::min(curNum, last);
    }
    // A movement within the sensitivity leaves curNum as it was, so the view eases back to its
    // current page. The clamp keeps the index inside btnList.
    curNum = std::clamp(curNum, 0, last);
    targetValue_ = btnList[static_cast<size_t>(curNum)];
    // The easing starts from rest, not with the speed left by an earlier move.
    moveSpeed_ = 0;
    needMove_ = true;
    // The page is reported 1-based, before the view has arrived there, and also when it has not
    // changed.
    ScrollUpCall("run ScrollPageControl.ScrollUpCall", curNum + 1);
}

// Jumps without easing and without ScrollUpCall. The page is 1-based, and with an empty list every
// number throws.
void ScrollPageControl::OnButtonClick(int page) {
    if (page < 1 || page > static_cast<int>(btnList.size())) {
        throw std::out_of_range("ScrollPageControl.OnButtonClick: page " + std::to_string(page) +
                                " is outside the pages (1.." + std::to_string(btnList.size()) + ")");
    }
    needMove_ = false;
    curNum = page - 1;
    targetValue_ = btnList[static_cast<size_t>(curNum)];
    if (ScrollRect* view = rect.get()) {
        // Inertia still in the view would carry it off the page set next.
        view->StopMovement();
        view->SetHorizontalNormalizedPosition(targetValue_);
        // The next release is then measured from this page even if no OnPointerDown came before
        // it.
        beginNum = targetValue_;
    }
}

void ScrollPageControl::OnPointerDown(engine::PointerEventData&) {
    OnPointerDown();
}

void ScrollPageControl::OnPointerUp(engine::PointerEventData&) {
    OnPointerUp();
}

void ScrollPageControl::Update() {
    ScrollRect* view = rect.get();
    if (!needMove_ || view == nullptr) {
        return;
    }
    view->StopMovement();  // the page move replaces the view's own inertia
    const float p = view->horizontalNormalizedPosition();
    // Easing only approaches its target, so the last hundredth is closed by setting the exact page
    // position, which ends the move.
    if (std::abs(p - targetValue_) < 0.01f) {
        view->SetHorizontalNormalizedPosition(targetValue_);
        needMove_ = false;
        return;
    }
    // moveSpeed_ carries the speed from one frame to the next.
    view->SetHorizontalNormalizedPosition(
        engine::SmoothDamp(p, targetValue_, moveSpeed_, SMOOTH_TIME, engine::Time::deltaTime()));
    // ChildScrollRect calls OnPointerUp without an OnPointerDown before it; this lets such a drag
    // be measured from the page last headed for.
    beginNum = targetValue_;
}

void ScrollPageControl::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "scrollSensitivity", scrollSensitivity);
    // Without "pages" the list stays as it is; while it is empty, OnPointerUp does nothing.
    if (auto it = fields.find("pages"); it != fields.end()) {
        SetBtnList(it->get<int>());
    }
}

// ---------------------------------------------------------------------------------------------
// SceneScroll

void SceneScrollChild::Remember() {
    // The resting position is taken once. UpdateProgress asks for it too, since it may run before
    // Start; reading it after a shift would make the shifts add up.
    if (!remembered_) {
        remembered_ = true;
        pos = transform().localPosition();
    }
}

void SceneScrollChild::Start() {
    Remember();
}

void SceneScrollChild::UpdateProgress(float offset) {
    Remember();
    // Each shift is worked out from the resting position, so repeated calls do not accumulate.
    // With pos.x 100 and speed 0.5, an offset of 200 puts the child at 0.
    transform().SetLocalPosition({pos.x - speed * offset, pos.y, pos.z});
}

void SceneScrollChild::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "speed", speed);
}

void SceneScroll::Start() {
    // Update compares with this value, so it acts only once progress moves away from its starting
    // value.
    last = progress;
    const float own = transform().isRect() ? transform().rect().width : 0.0f;
    GameObject* root = GameObject::Find("RootCanvas");
    if (root == nullptr) {
        engine::Log::Warning("[UI] SceneScroll on '" + gameObject()->name() +
                             "' found no RootCanvas; its range is 0.");
        range = 0;
        return;
    }
    // The range is the width by which this object exceeds the root canvas: 3000 against 1920 gives
    // 1080. A narrower object gets 0, which leaves the children at their resting positions.
    range = std::max(own - root->transform().rect().width, 0.0f);
}

void SceneScroll::Update() {
    if (progress != last) {
        last = progress;
        UpdateProgress();
    }
}

void SceneScroll::UpdateProgress() {
    // With a range of 1080, a progress of 0.5 gives the children an offset of 540, which each
    // multiplies by its own speed.
    UpdateProgress(range * progress);
}

void SceneScroll::UpdateProgress(float offset) {
    // The children are looked up on every call, so ones added later move as well.
    for (SceneScrollChild* child : gameObject()->GetComponentsInChildren<SceneScrollChild>(true)) {
        child->UpdateProgress(offset);
    }
}

void SceneScroll::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "progress", progress);
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Copies

engine::Component* ScrollNesting::CloneTo(GameObject& owner) const {
    // The copied handles still point at the original's objects until RemapClone maps them. The
    // path goes along so that a cell not yet resolved can be looked up below the copy.
    auto* copy = owner.AddComponent<ScrollNesting>();
    copy->anotherScrollRect = anotherScrollRect;
    copy->cell = cell;
    copy->thisIsUpAndDown = thisIsUpAndDown;
    copy->thisScrollRect = thisScrollRect;
    copy->anotherCirScrollRect = anotherCirScrollRect;
    copy->cellPath_ = cellPath_;
    copy->hasCellPath_ = hasCellPath_;
    return copy;
}

void ScrollNesting::RemapClone(const engine::CloneMap& map) {
    anotherScrollRect = map.Map(anotherScrollRect);
    cell = map.Map(cell);
    thisScrollRect = map.Map(thisScrollRect);
    anotherCirScrollRect = map.Map(anotherCirScrollRect);
}

engine::Component* ChildScrollRect::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<ChildScrollRect>();
    copy->parentScrollRect = parentScrollRect;
    return copy;
}

void ChildScrollRect::RemapClone(const engine::CloneMap& map) {
    parentScrollRect = map.Map(parentScrollRect);
}

engine::Component* ScrollPageControl::CloneTo(GameObject& owner) const {
    // A page move in progress is not carried over; the copy keeps the page number and positions
    // but waits for its own release.
    auto* copy = owner.AddComponent<ScrollPageControl>();
    copy->rect = rect;
    copy->curNum = curNum;
    copy->loogNum = loogNum;
    copy->beginNum = beginNum;
    copy->scrollSensitivity = scrollSensitivity;
    copy->btnList = btnList;
    return copy;
}

void ScrollPageControl::RemapClone(const engine::CloneMap& map) {
    rect = map.Map(rect);
}

engine::Component* SceneScrollChild::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<SceneScrollChild>();
    copy->speed = speed;
    // Both values belong together: a copy of a shifted child would otherwise take the shifted
    // place for its resting position.
    copy->pos = pos;
    copy->remembered_ = remembered_;
    return copy;
}

engine::Component* SceneScroll::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<SceneScroll>();
    copy->progress = progress;
    copy->last = last;
    copy->range = range;
    return copy;
}

void RegisterNestedScrolling() {
    using Types = engine::ComponentTypes;
    Types::RegisterWithFields<ScrollNesting>("ScrollNesting");
    Types::RegisterWithFields<ChildScrollRect>("ChildScrollRect");
    Types::RegisterWithFields<ScrollPageControl>("ScrollPageControl");
    Types::RegisterWithFields<SceneScroll>("SceneScroll", Types::Shape::Plain);
    // Layouts may name the page control's pointer steps as click targets.
    engine::ComponentMethods::Register("ScrollPageControl", "OnPointerDown", [](engine::Component& c) {
        // A click target brings no pointer event, so the overload without one is used.
        if (auto* p = dynamic_cast<ScrollPageControl*>(&c)) {
            p->OnPointerDown();
        }
    });
    engine::ComponentMethods::Register("ScrollPageControl", "OnPointerUp", [](engine::Component& c) {
        if (auto* p = dynamic_cast<ScrollPageControl*>(&c)) {
            p->OnPointerUp();
        }
    });
    Types::RegisterWithFields<SceneScrollChild>("SceneScrollChild", Types::Shape::Plain);
}

}  // namespace moonport
