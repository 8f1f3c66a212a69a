/*
 * Scrolling lists that borrow engine objects for the entries in view and recycle them through
 * pools. Init finds the scroll view, content and templates and hooks the scroll event. ShowList or
 * AddTextItem then lays entries out, and on a scroll event cells that left the view go back to a
 * pool while entries that came in take one. One list computes a grid of equal cells, the other
 * stacks entries of measured size. In both, a cell's object name carries its copy number and list
 * position, and Func reads them from there for the fill callback, so a cell must be named before
 * it is filled.
 */
#include "ui/components/CircularScrollView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/widgets/Tween.h"

namespace moonport::CircularScrollView {
namespace {

using engine::GameObject;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

// A missing or null field keeps the fallback. Text must match one of the two names exactly or this
// throws; a number gives Horizontal for 0 and Vertical for anything else.
e_Direction ReadDirection(const nlohmann::json& fields, e_Direction fallback) {
    auto it = fields.find("m_Direction");
    if (it == fields.end() || it->is_null()) {
        return fallback;
    }
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        if (s == "Horizontal") {
            return e_Direction::Horizontal;
        }
        if (s == "Vertical") {
            return e_Direction::Vertical;
        }
        throw std::invalid_argument("m_Direction must be Horizontal or Vertical, not '" + s + "'");
    }
    return it->get<int>() == 0 ? e_Direction::Horizontal : e_Direction::Vertical;
}

// The layout fields both lists read: direction, spacing and the first cell's offset.
void ReadListFields(const nlohmann::json& fields, e_Direction& direction, float& spacingH, float& spacingV,
                    float& startX, float& startY) {
    // The current direction is handed in as the fallback, so a layout without m_Direction leaves
    // it unchanged.
    direction = ReadDirection(fields, direction);
    engine::ReadField(fields, "m_SpacingH", spacingH);
    engine::ReadField(fields, "m_SpacingV", spacingV);
    engine::ReadField(fields, "m_StartX", startX);
    engine::ReadField(fields, "m_StartY", startY);
}

// Copies those layout fields from one list to another (of either kind).
template <class From, class To>
void CopyListFields(const From& from, To& to) {
    to.m_Direction = from.m_Direction;
    to.m_SpacingH = from.m_SpacingH;
    to.m_SpacingV = from.m_SpacingV;
    to.m_StartX = from.m_StartX;
    to.m_StartY = from.m_StartY;
}

// Vertical lists hang rectangles from the top edge (stretched across unless pinned to the
// corner); horizontal ones stand them on the left edge.
void CheckAnchor(Transform& t, e_Direction direction) {
    // Anchors that already fit are left as the layout set them. The exact float comparison works
    // because 0 and 1 have exact representations; a value that is merely close gets replaced.
    const Vector2 mn = t.anchorMin(), mx = t.anchorMax();
    auto is = [](Vector2 a, float x, float y) { return a.x == x && a.y == y; };
    if (direction == e_Direction::Vertical) {
        if (!(is(mn, 0, 1) && (is(mx, 0, 1) || is(mx, 1, 1)))) {
            t.SetAnchorMin({0, 1});
            t.SetAnchorMax({1, 1});
        }
    } else {
        if (!((is(mn, 0, 1) && is(mx, 0, 1)) || (is(mn, 0, 0) && is(mx, 0, 1)))) {
            t.SetAnchorMin({0, 0});
            t.SetAnchorMax({0, 1});
        }
    }
}

// Sets the rectangle's size (not its size delta), so stretched rectangles get the size asked for.
void SetRectSize(Transform& t, float width, float height) {
    // Axis 0 is the width, axis 1 the height.
    t.SetSizeWithCurrentAnchors(0, width);
    t.SetSizeWithCurrentAnchors(1, height);
}

// Finds the scroll view on the component's own object and makes sure its content is known,
// throwing when either is absent. Both Init methods call this inside their try block, so the
// exceptions end as a logged error and an unbound list. The type argument only words the messages.
engine::ScrollRect* BindScrollRect(engine::Component& self, const char* type) {
    auto* scroll = self.gameObject()->GetComponent<engine::ScrollRect>();
    if (scroll == nullptr) {
        throw std::runtime_error(std::string(type) + " on '" + self.gameObject()->name() +
                                 "' has no scroll view on its object");
    }
    if (scroll->content() == nullptr) {
        scroll->Start();  // resolves the content named in the layout when the view has not started yet
    }
    if (scroll->content() == nullptr) {
        throw std::runtime_error(std::string(type) + " on '" + self.gameObject()->name() +
                                 "': its scroll view has no content");
    }
    return scroll;
}

// Accepts text only if the whole of it is one integer. from_chars stops at the first character it
// cannot use, so "12a" is caught by the end check, and a number too large for int is caught by ec.
// The second argument is the full name, needed just for the message.
int ParseInt(std::string_view text, std::string_view whole) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw std::invalid_argument("the cell object name '" + std::string(whole) +
                                    "' is not of the form <instance>#<position>");
    }
    return value;
}

// Callers read the template through a handle at the moment they need a copy, so it may have been
// destroyed since Init; that case throws instead of dereferencing null.
GameObject* MakeCopy(GameObject* cellTemplate, GameObject* content) {
    if (cellTemplate == nullptr) {
        throw std::runtime_error("the cell template is gone");
    }
    return engine::Clone(*cellTemplate, content);
}

// Clears what an earlier use may have left on the object: another parent, a scale, an offset, and
// the inactive state set when it was pooled. The local position is zeroed here, so callers must
// set the anchored position afterwards.
void PlaceTaken(GameObject* object, GameObject* content) {
    if (object->parent() != content) {
        object->SetParent(content, false);
    }
    Transform& t = object->transform();
    t.SetLocalScale({1, 1, 1});
    t.SetLocalPosition({0, 0, 0});
    object->SetActive(true);
}

}  // namespace

// Null is accepted and ignored, so a lookup result can be passed in unchecked.
void UIUtils::SetActive(GameObject* object, bool flag) {
    if (object != nullptr) {
        object->SetActive(flag);
    }
}

// A name without '#' stands for both numbers: "7" gives instance 7 and position 7. "3#12" gives
// instance 3 and position 12, and in "3#12#5" the part after the second '#' is ignored. A part
// that is not an integer throws.
CellName CellName::Parse(std::string_view name) {
    const size_t hash = name.find('#');
    CellName out;
    if (hash == std::string_view::npos) {
        out.instance = out.position = ParseInt(name, name);
        return out;
    }
    out.instance = ParseInt(name.substr(0, hash), name);
    std::string_view rest = name.substr(hash + 1);
    const size_t next = rest.find('#');
    out.position = ParseInt(next == std::string_view::npos ? rest : rest.substr(0, next), name);
    return out;
}

// Keeps the instance number and replaces the position, so a recycled cell "3#12" moved to position
// 20 becomes "3#20", and a new copy named "3" becomes "3#20" as well. The name must already start
// with an integer, otherwise ParseInt throws.
void NameForPosition(GameObject& object, int position) {
    const std::string& current = object.name();
    const size_t hash = current.find('#');
    const int instance = ParseInt(std::string_view(current).substr(0, hash), current);
    char buffer[32];
    // An int takes at most 11 characters, so the first limit of 15 and the total of 32 leave room
    // for both numbers and the '#'.
    char* p = std::to_chars(buffer, buffer + 15, instance).ptr;
    *p++ = '#';
    p = std::to_chars(p, buffer + sizeof buffer, position).ptr;
    std::string name;
    name.assign(buffer, p);
    object.SetName(std::move(name));
}

// ---------------------------------------------------------------------------------------------
// UICircularScrollView

Transform* UICircularScrollView::contentRect() const {
    // Gives null once the content object is gone, which can happen after a successful Init, so
    // callers test the result each time.
    GameObject* c = content_.get();
    return c != nullptr ? &c->transform() : nullptr;
}

void UICircularScrollView::RequireInit(const char* operation) const {
    if (!bound_) {
        throw std::logic_error(std::string("UICircularScrollView.") + operation + " needs Init first");
    }
}

// Turns a 1-based list position into a 0-based index into cellInfos_. With an empty list no
// position passes, so this also rejects calls made before the first ShowList.
int UICircularScrollView::CheckPosition(int position, const char* operation) const {
    if (position < 1 || position > static_cast<int>(cellInfos_.size())) {
        throw std::out_of_range(std::string("UICircularScrollView.") + operation + ": position " +
                                std::to_string(position) + " is outside the list (1.." +
                                std::to_string(cellInfos_.size()) + ")");
    }
    return position - 1;
}

// Can be called repeatedly: the fill callback is replaced on each call, while the binding below is
// done once. A failed binding leaves bound_ false, so a later call tries again.
void UICircularScrollView::Init(CellCallback callback) {
    funcCallBackFunc_.Reset();
    funcCallBackFunc_ = std::move(callback);
    if (bound_) {
        return;
    }
    // A view that cannot be bound (no scroll view, content or template) is logged and left
    // unbound: its other operations then report that Init has not run.
    try {
        engine::ScrollRect* scroll = BindScrollRect(*this, "UICircularScrollView");
        GameObject* content = scroll->content();
        // The template is chosen in this order: one already set, the object at the path from the
        // layout, then the content's first child. A path that finds nothing falls through to the
        // first child.
        if (!m_CellGameObject && !cellPath_.empty()) {
            m_CellGameObject = engine::Handle<GameObject>(gameObject()->FindChild(cellPath_));
        }
        if (!m_CellGameObject && content->childCount() > 0) {
            m_CellGameObject = engine::Handle<GameObject>(content->GetChild(0));
        }
        GameObject* cell = m_CellGameObject.get();
        if (cell == nullptr) {
            throw std::runtime_error("UICircularScrollView on '" + gameObject()->name() +
                                     "' has no cell template");
        }
        Transform& ct = cell->transform();
        // Pivot and anchors are set before the template is measured, because changing the anchors
        // can change the resulting rectangle. The top-left pivot is what lets CellPosition treat a
        // position as the cell's upper left corner.
        ct.MakeRect();
        ct.SetPivot({0, 1});
        CheckAnchor(ct, m_Direction);
        ct.SetAnchoredPosition({0, 0});
        const engine::Rect cellRect = ct.rect();
        cellObjectWidth_ = cellRect.width;
        cellObjectHeight_ = cellRect.height;
        UpdateSize();
        Transform& content_t = content->transform();
        const engine::Rect contentRectNow = content_t.rect();
        contentWidth_ = contentRectNow.width;
        contentHeight_ = contentRectNow.height;
        content_t.SetPivot({0, 1});
        CheckAnchor(content_t, m_Direction);
        content_ = engine::Handle<GameObject>(content);
        scrollRect_ = engine::Handle<engine::ScrollRect>(scroll);
        // This drops listeners registered by others too, so code that wants its own scroll
        // listener has to add it after Init.
        scroll->onValueChanged.RemoveAllListeners();
        // The listener keeps a handle and looks the view up on each event instead of capturing
        // this, so an event arriving after the view is gone finds null and does nothing.
        engine::Handle<engine::Component> self(static_cast<engine::Component*>(this));
        scrollListener_ = scroll->onValueChanged.AddListener([self](Vector2 value) {
            if (auto* view = dynamic_cast<UICircularScrollView*>(self.get())) {
                view->ScrollRectListener(value);
            }
        });
        // Set last, so that an exception in an earlier step leaves the list unbound.
        bound_ = true;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[UI] Failed to bind the list '") + gameObject()->name() +
                           "': " + e.what() + ".");
    }
}

void UICircularScrollView::UpdateSize() {
    // Records the view's size at the time of the call. IsOutRange and UpdateCheck read the
    // rectangle afresh and do not depend on these values.
    const engine::Rect r = transform().rect();
    planeWidth_ = r.width;
    planeHeight_ = r.height;
}

void UICircularScrollView::DisposeAll() {
    // Only the fill callback is dropped; cells, pool and binding stay. Scrolling still recycles
    // cells, but Func returns early until Init supplies another callback.
    funcCallBackFunc_.Reset();
}

Vector3 UICircularScrollView::CellPosition(int i) const {
    const int q = i / rows();
    const int r = i % rows();
    if (m_Direction == e_Direction::Vertical) {
        return {m_StartX + (cellObjectWidth_ + m_SpacingH) * static_cast<float>(r),
                -(m_StartY + (cellObjectHeight_ + m_SpacingV) * static_cast<float>(q)), 0};
    }
    return {m_StartX + (cellObjectWidth_ + m_SpacingH) * static_cast<float>(q),
            -(m_StartY + (cellObjectHeight_ + m_SpacingV) * static_cast<float>(r)), 0};
}

// Takes a cell's leading edge and its length along the scroll axis, and reports whether it lies
// wholly outside the view. Vertical example with length 100 and view height 300: with the content
// at y 250, a cell at -100 gives 150 > 100 and is out above, one at -200 gives 50 and is in, one
// at -600 gives -350 < -300 and is out below. A cell just touching the edge counts as in. Lost
// content makes everything out of range.
bool UICircularScrollView::IsOutRange(float pos, float len) const {
    const Transform* c = contentRect();
    if (c == nullptr) {
        return true;
    }
    const Vector2 at = c->anchoredPosition();
    const engine::Rect view = transform().rect();
    if (m_Direction == e_Direction::Vertical) {
        return at.y + pos > len || at.y + pos < -view.height;
    }
    return at.x + pos < -len || at.x + pos > view.width;
}

GameObject* UICircularScrollView::GetPoolsObj() {
    GameObject* object = nullptr;
    // Pooled objects can have been destroyed meanwhile; their handles give null and are discarded
    // until a live one turns up or the pool is empty.
    while (object == nullptr && !poolsObj.empty()) {
        object = poolsObj.back().get();
        poolsObj.pop_back();
    }
    GameObject* content = content_.get();
    if (object == nullptr) {
        object = MakeCopy(m_CellGameObject.get(), content);
        // The copy count becomes the new object's instance number. The name has to be a plain
        // number at this point, since NameForPosition parses it before adding the position.
        ++cellNum;
        object->SetName(std::to_string(cellNum));
    }
    PlaceTaken(object, content);
    return object;
}

// There is no check for duplicates, so the caller must drop its own handle after giving an object
// back; otherwise two entries could end up sharing one object.
void UICircularScrollView::SetPoolsObj(GameObject* object) {
    if (object != nullptr) {
        poolsObj.emplace_back(object);
        object->SetActive(false);
    }
}

void UICircularScrollView::Func(GameObject* object) {
    if (!funcCallBackFunc_ || object == nullptr) {
        return;
    }
    CellName n;
    try {
        n = CellName::Parse(object->name());
    } catch (const std::exception& e) {
        // A name that does not parse is logged and the cell left unfilled, so one renamed object
        // does not abort the layout loop that called this.
        engine::Log::Exception(std::string("[UI] Failed to fill a cell of '") + gameObject()->name() +
                               "': " + e.what() + ".");
        return;
    }
    funcCallBackFunc_("fill the cell of the list", object, n.instance, n.position);
}

// Lays the list out for num entries, reusing cells where it can. An unchanged count takes a
// shortcut that only refills the visible cells; positions and content size are not recomputed
// then.
void UICircularScrollView::ShowList(int num) {
    RequireInit("ShowList");
    if (num < 0) {
        throw std::invalid_argument("UICircularScrollView.ShowList: the count " + std::to_string(num) +
                                    " is negative");
    }
    if (num == maxCount_) {
        UpdateList();
        return;
    }
    Transform* content = contentRect();
    if (content == nullptr) {
        engine::Log::Warning("[UI] The list '" + gameObject()->name() + "' lost its content; nothing shown.");
        return;
    }
    // isFirst stays set until UpdateCheck reaches a cell it keeps, and is set again by each scroll
    // event. While it is set, the visible range starts over here and the content returns to its
    // start below; otherwise the user's scroll position is kept.
    if (isFirst) {
        minIndex_ = -1;
        maxIndex_ = -1;
    }
    // Number of lines, rounded up: 10 entries at 3 per line give (10 + 2) / 3 = 4.
    const int k = (num + rows() - 1) / rows();
    const engine::Rect now = content->rect();
    if (m_Direction == e_Direction::Vertical) {
        // The last line has no spacing after it, hence the subtraction. For 4 lines with start 10,
        // height 100 and spacing 5 this is 10 + 420 - 5 = 425.
        contentHeight_ = m_StartY + (m_SpacingV + cellObjectHeight_) * static_cast<float>(k) - m_SpacingV;
        contentWidth_ = now.width;
    } else {
        contentWidth_ = m_StartX + (m_SpacingH + cellObjectWidth_) * static_cast<float>(k) - m_SpacingH;
        contentHeight_ = now.height;
    }
    SetRectSize(*content, contentWidth_, contentHeight_);
    if (isFirst) {
        Vector2 p = content->anchoredPosition();
        (m_Direction == e_Direction::Vertical ? p.y : p.x) = 0;
        content->SetAnchoredPosition(p);
    }
    int kept = 0;
    if (listShown_) {
        // Entries below kept may hold on to their cells; the rest are pooled now. Going from 8
        // entries to 5 keeps indexes 0 to 4 and pools 5 to 7, while m_IsClearList pools the lot.
        // Resetting each handle matters, because the loop below pools leftover old cells and would
        // otherwise give the same object back twice.
        kept = m_IsClearList ? 0 : std::min(num, maxCount_);
        for (size_t i = static_cast<size_t>(kept); i < cellInfos_.size(); ++i) {
            SetPoolsObj(cellInfos_[i].obj.get());
            cellInfos_[i].obj.reset();
        }
    }
    std::vector<CellInfo> old = std::move(cellInfos_);
    cellInfos_.assign(static_cast<size_t>(num), CellInfo{});
    const bool vertical = m_Direction == e_Direction::Vertical;
    const float len = vertical ? cellObjectHeight_ : cellObjectWidth_;
    for (int i = 0; i < num; ++i) {
        CellInfo info;
        // Entries before minIndex_ are not carried over even when below kept; their position is
        // computed again and an object they still hold goes to the pool first, where this same
        // pass can pick it up.
        const bool reuse = i < kept && maxCount_ != -1 && i >= minIndex_;
        if (!reuse && i < static_cast<int>(old.size())) {
            SetPoolsObj(old[static_cast<size_t>(i)].obj.get());  // not carried over: back to the pool
        }
        info.pos = reuse ? old[static_cast<size_t>(i)].pos : CellPosition(i);
        if (reuse) {
            info.obj = old[static_cast<size_t>(i)].obj;
        }
        const float at = vertical ? info.pos.y : info.pos.x;
        // An entry out of view keeps its position but no object. UpdateCheck needs that position
        // later to tell when the entry scrolls in.
        if (IsOutRange(at, len)) {
            SetPoolsObj(info.obj.get());
            info.obj.reset();
            cellInfos_[static_cast<size_t>(i)] = info;
            continue;
        }
        // minIndex_ takes the first visible index if it was unset, and maxIndex_ follows the
        // latest visible one.
        if (minIndex_ == -1) {
            minIndex_ = i;
        }
        maxIndex_ = i;
        GameObject* cell = info.obj.get();
        if (cell == nullptr) {
            cell = GetPoolsObj();
            info.obj = engine::Handle<GameObject>(cell);
        }
        cell->transform().SetAnchoredPosition({info.pos.x, info.pos.y});
        // Name and stored handle must both be in place before Func: it takes the position from the
        // name, and a callback that comes back into the list finds the cell through cellInfos_.
        NameForPosition(*cell, i + 1);
        cell->SetActive(true);
        cellInfos_[static_cast<size_t>(i)] = info;
        Func(cell);
        // Going on would write into entries of the new layout and then overwrite maxCount_ with
        // the outdated count. The change is recognised by the number of entries.
        if (cellInfos_.size() != static_cast<size_t>(num)) {
            return;  // the callback laid the list out again
        }
    }
    maxCount_ = num;
    listShown_ = true;
}

// Calls the fill callback again for visible cells without moving or creating any. The entry is
// fetched anew on each turn and not used after Func, so a callback that replaces cellInfos_ leaves
// no dangling reference in use.
void UICircularScrollView::UpdateList() {
    const bool vertical = m_Direction == e_Direction::Vertical;
    const float len = vertical ? cellObjectHeight_ : cellObjectWidth_;
    for (size_t i = 0; i < cellInfos_.size(); ++i) {
        const CellInfo& info = cellInfos_[i];
        if (info.obj.weak().expired()) {
            continue;  // no object: nothing to refresh (and no lock taken)
        }
        GameObject* cell = info.obj.get();
        if (cell != nullptr && !IsOutRange(vertical ? info.pos.y : info.pos.x, len)) {
            Func(cell);
        }
    }
}

// Throws for a position outside the list, but quietly skips an entry that has no object or is out
// of view. A skipped entry without an object is filled by UpdateCheck once it scrolls in.
void UICircularScrollView::UpdateCell(int position) {
    const int i = CheckPosition(position, "UpdateCell");
    const CellInfo& info = cellInfos_[static_cast<size_t>(i)];
    const bool vertical = m_Direction == e_Direction::Vertical;
    GameObject* cell = info.obj.get();
    if (cell != nullptr &&
        !IsOutRange(vertical ? info.pos.y : info.pos.x, vertical ? cellObjectHeight_ : cellObjectWidth_)) {
        Func(cell);
    }
}

void UICircularScrollView::ScrollRectListener(Vector2) {
    // The callback runs before cells are recycled, so it still sees the cells of the previous
    // scroll position. isFirst is then set so that UpdateCheck determines minIndex_ afresh.
    AnginDrag("run the list's scroll callback");
    isFirst = true;
    UpdateCheck();
}

// Walks all entries after the content has moved: cells that left the view go to the pool, and
// entries that entered it get one. Entries are visited in index order, so when scrolling forward
// the cells released at the front are available for the entries that follow.
void UICircularScrollView::UpdateCheck() {
    const Transform* content = contentRect();
    if (content == nullptr) {
        return;
    }
    const bool vertical = m_Direction == e_Direction::Vertical;
    const float len = vertical ? cellObjectHeight_ : cellObjectWidth_;
    // The range check of IsOutRange with the content position and view size read once.
    const Vector2 at = content->anchoredPosition();
    const engine::Rect view = transform().rect();
    const float offset = vertical ? at.y : at.x;
    GameObject* dragged = draggingCell.get();
    const size_t count = cellInfos_.size();
    for (size_t i = 0; i < count; ++i) {
        CellInfo& info = cellInfos_[i];
        const float p = offset + (vertical ? info.pos.y : info.pos.x);
        const bool out = vertical ? (p > len || p < -view.height) : (p < -len || p > view.width);
        if (out) {
            // The common case in a long list: out of view and already without an object.
            if (info.obj.weak().expired()) {
                continue;
            }
            GameObject* cell = info.obj.get();
            // The cell being dragged keeps its object even out of view, so the drag does not lose
            // it. The null test comes first because with no drag in progress dragged is null too,
            // and a dead handle would otherwise pass for the dragged cell and never be cleared.
            if (cell == nullptr || cell != dragged) {
                SetPoolsObj(cell);
                info.obj.reset();
                continue;
            }
        }
        if (isFirst) {
            isFirst = false;
            minIndex_ = static_cast<int>(i);
        }
        // A dragged cell outside the view gets this far, but must not extend the visible range at
        // its end.
        if (!out) {
            maxIndex_ = static_cast<int>(i);
        }
        if (info.obj.get() == nullptr) {
            GameObject* cell = GetPoolsObj();
            cell->transform().SetAnchoredPosition({info.pos.x, info.pos.y});
            NameForPosition(*cell, static_cast<int>(i) + 1);
            // The handle is stored before Func, so a callback that triggers another check finds
            // this entry filled and does not take a second object for it.
            info.obj = engine::Handle<GameObject>(cell);
            Func(cell);
            // Besides ending the pass, this keeps info from being used once the vector behind it
            // has been replaced.
            if (cellInfos_.size() != count) {
                return;  // the callback laid the list out again
            }
        }
    }
}

// Jumps so that the entry's line starts at the view's edge, as far as the content's end allows.
// Content that fits in the view is not moved, but the cells are still checked.
void UICircularScrollView::MoveToIndex(int position) {
    RequireInit("MoveToIndex");
    const int i = CheckPosition(position, "MoveToIndex");
    Transform* content = contentRect();
    if (content == nullptr) {
        return;
    }
    const engine::Rect view = scrollRect_ ? scrollRect_->transform().rect() : transform().rect();
    const Vector3 p = cellInfos_[static_cast<size_t>(i)].pos;
    if (m_Direction == e_Direction::Vertical) {
        const float d = contentHeight_ - view.height;
        if (d > 0) {
            content->SetAnchoredPosition({0, std::min(-p.y - m_StartY, d)});
        }
    } else {
        const float d = contentWidth_ - view.width;
        if (d > 0) {
            // Horizontal content moves left to reveal later entries, so its offset is the negated
            // distance.
            content->SetAnchoredPosition({-std::min(p.x - m_StartX, d), 0});
        }
    }
    UpdateCheck();
}

void UICircularScrollView::MoveToIndex(int position, float duration) {
    RequireInit("MoveToIndex");
    // Written as a negation so that NaN takes the immediate path too, along with zero and negative
    // durations.
    if (!(duration > 0)) {
        MoveToIndex(position);
        return;
    }
    const int i = CheckPosition(position, "MoveToIndex");
    GameObject* content = content_.get();
    if (content == nullptr) {
        return;
    }
    const engine::Rect view = scrollRect_ ? scrollRect_->transform().rect() : transform().rect();
    const Vector3 p = cellInfos_[static_cast<size_t>(i)].pos;
    // Starting from the current position keeps the cross axis as it is, whereas the immediate form
    // sets it to 0.
    Vector2 target = content->transform().anchoredPosition();
    if (m_Direction == e_Direction::Vertical) {
        const float d = contentHeight_ - view.height;
        if (d > 0) {
            target.y = std::min(-p.y - m_StartY, d);
        }
    } else {
        const float d = contentWidth_ - view.width;
        if (d > 0) {
            target.x = -std::min(p.x - m_StartX, d);
        }
    }
    // An earlier tween on the content must go first, or two of them would pull it toward different
    // targets. The velocity is zeroed below for the same reason: leftover inertia would work
    // against the tween.
    engine::Tweens::Kill(content);
    engine::Tweens::AnchorPosTo(content, target, duration, engine::Tweens::Options(engine::Ease::OutQuad));
    if (auto* scroll = scrollRect_.get()) {
        scroll->SetVelocity({0, 0});
    }
    // Runs right after the tween is started, not when it ends; it does not prepare the cells at
    // the target.
    UpdateCheck();
}

void UICircularScrollView::OnBeginDrag(engine::PointerEventData&) {}
void UICircularScrollView::OnDrag(engine::PointerEventData&) {}
void UICircularScrollView::OnEndDrag(engine::PointerEventData&) {
    endDrag("run the list's end-drag callback");
}

void UICircularScrollView::ApplyFields(const nlohmann::json& fields) {
    ReadListFields(fields, m_Direction, m_SpacingH, m_SpacingV, m_StartX, m_StartY);
    engine::ReadField(fields, "m_Row", m_Row);
    engine::ReadField(fields, "m_IsClearList", m_IsClearList);
    // Only the path is stored here. Init looks the object up, and only if no template has been set
    // by then.
    engine::ReadField(fields, "m_CellGameObject", cellPath_);
}

// ---------------------------------------------------------------------------------------------
// DynamicTextItem

void DynamicTextItem::Resolve() {
    // Looks the text up once. resolved_ is set before the search, so a failed search is not
    // repeated; a text assigned beforehand takes precedence over the path. An empty path searches
    // from this component's own object.
    if (resolved_) {
        return;
    }
    resolved_ = true;
    if (textEx) {
        return;
    }
    GameObject* at = textPath_.empty() ? gameObject() : gameObject()->FindChild(textPath_);
    if (at != nullptr) {
        textEx = engine::Handle<engine::Text>(at->GetComponentInChildren<engine::Text>(true));
    }
}

void DynamicTextItem::Start() {
    Resolve();
}

// Measures the length an entry needs for the given text. The type field alone picks the axis,
// non-zero for height and zero for width, so it has to match the direction of the list using the
// template. Without a text component the minimum is returned.
float DynamicTextItem::CalSize(std::string_view text) {
    Resolve();
    engine::Text* t = textEx.get();
    if (t == nullptr) {
        return type != 0 ? minHeight : minWidth;
    }
    // The text's present rectangle is passed as the available extent, so a preferred height is
    // worked out for that width.
    const engine::Rect r = t->transform().rect();
    engine::TextGenerationSettings settings = t->GetGenerationSettings({r.width, r.height});
    // Scale 1 keeps the result in the same units as minHeight and addHeight.
    settings.scaleFactor = 1;
    engine::TextGenerator& generator = t->cachedTextGenerator();
    if (type != 0) {
        // Padding is added before the minimum applies. With minHeight 40 and addHeight 10, a
        // preferred 55 gives 65, while a preferred 20 gives 30 and is raised to 40.
        return std::max(minHeight, generator.GetPreferredHeight(text, settings) + addHeight);
    }
    return std::max(minWidth, generator.GetPreferredWidth(text, settings) + addWidth);
}

void DynamicTextItem::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "type", type);
    engine::ReadField(fields, "minWidth", minWidth);
    engine::ReadField(fields, "minHeight", minHeight);
    engine::ReadField(fields, "addWidth", addWidth);
    engine::ReadField(fields, "addHeight", addHeight);
    engine::ReadField(fields, "textEx", textPath_);
}

// ---------------------------------------------------------------------------------------------
// DynamicCircularScrollView

Transform* DynamicCircularScrollView::contentRect() const {
    GameObject* c = content_.get();
    return c != nullptr ? &c->transform() : nullptr;
}

void DynamicCircularScrollView::RequireInit(const char* operation) const {
    if (!bound_) {
        throw std::logic_error(std::string("DynamicCircularScrollView.") + operation + " needs Init first");
    }
}

// Replaces both callbacks on each call, but binds once. As in the other list, bound_ is set at the
// very end and a failed attempt can be repeated.
void DynamicCircularScrollView::Init(CellCallback callback, ScriptCallback<float> scrollCallback) {
    funcCallBackFunc_.Reset();
    funcCallBackFunc_ = std::move(callback);
    scrollValue_ = std::move(scrollCallback);
    if (bound_) {
        return;
    }
    // A view that cannot be bound (no scroll view, content or template) is logged and left
    // unbound: its other operations then report that Init has not run.
    try {
        engine::ScrollRect* scroll = BindScrollRect(*this, "DynamicCircularScrollView");
        GameObject* content = scroll->content();
        if (m_CellGameObjectList.empty()) {
            for (const std::string& path : templatePaths_) {
                // A template that is not found still takes its slot, so the indexes callers pass
                // to AddTextItem stay in step with the layout. Using the empty slot throws there.
                m_CellGameObjectList.emplace_back(gameObject()->FindChild(path));
                if (!m_CellGameObjectList.back()) {
                    engine::Log::Warning("[UI] The list '" + gameObject()->name() +
                                         "' has no cell template '" + path + "'.");
                }
            }
        }
        // Pools and copy counters run parallel to the template list and must keep its size, since
        // a template index is used for all three.
        poolsObj.assign(m_CellGameObjectList.size(), {});
        cellNumList.assign(m_CellGameObjectList.size(), 0);
        for (auto& handle : m_CellGameObjectList) {
            if (GameObject* cell = handle.get()) {
                Transform& t = cell->transform();
                t.MakeRect();
                t.SetPivot({0, 1});
                CheckAnchor(t, m_Direction);
                t.SetAnchoredPosition({0, 0});
            }
        }
        Transform& ct = content->transform();
        const engine::Rect r = ct.rect();
        contentHeight_ = r.height;
        contentWidth_ = r.width;
        ct.SetPivot({0, 1});
        CheckAnchor(ct, m_Direction);
        content_ = engine::Handle<GameObject>(content);
        scrollRect_ = engine::Handle<engine::ScrollRect>(scroll);
        scroll->onValueChanged.RemoveAllListeners();
        engine::Handle<engine::Component> self(static_cast<engine::Component*>(this));
        scroll->onValueChanged.AddListener([self](Vector2 value) {
            if (auto* view = dynamic_cast<DynamicCircularScrollView*>(self.get())) {
                view->ScrollRectListener(value);
            }
        });
        Clear();
        bound_ = true;
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[UI] Failed to bind the list '") + gameObject()->name() +
                           "': " + e.what() + ".");
    }
}

// The entry's index names the template its cell was copied from, so the cell returns to the
// matching pool. The handle is cleared even if the object is already gone.
void DynamicCircularScrollView::GiveBack(CellInfo& info) {
    if (GameObject* cell = info.obj.get()) {
        SetPoolsObj(info.index, cell);
    }
    info.obj.reset();
}

// Cells return to their pools for reuse. The content's size stays as it was; the next AddTextItem
// starts from the start offsets again because it finds no entries.
void DynamicCircularScrollView::Clear() {
    minIndex_ = -1;
    maxIndex_ = -1;
    for (CellInfo& info : cellInfos_) {
        GiveBack(info);
    }
    cellInfos_.clear();
}

bool DynamicCircularScrollView::IsOutRange(float pos, float len) const {
    const Transform* c = contentRect();
    if (c == nullptr) {
        return true;
    }
    const Vector2 at = c->anchoredPosition();
    const engine::Rect view = transform().rect();
    if (m_Direction == e_Direction::Vertical) {
        return at.y + pos > len || at.y + pos < -view.height;
    }
    return at.x + pos < -len || at.x + pos > view.width;
}

// Each template has its own pool, as cells of different templates are not interchangeable. The
// at() call throws for an index outside the list, including a negative one, which becomes a huge
// unsigned value.
GameObject* DynamicCircularScrollView::GetPoolsObj(int t) {
    auto& pool = poolsObj.at(static_cast<size_t>(t));
    GameObject* object = nullptr;
    while (object == nullptr && !pool.empty()) {
        object = pool.back().get();
        pool.pop_back();
    }
    GameObject* content = content_.get();
    if (object == nullptr) {
        object = MakeCopy(m_CellGameObjectList[static_cast<size_t>(t)].get(), content);
        // Instance numbers count per template, so copies of two different templates can both be
        // instance 1.
        int& counter = cellNumList[static_cast<size_t>(t)];
        ++counter;
        object->SetName(std::to_string(counter));
    }
    PlaceTaken(object, content);
    return object;
}

void DynamicCircularScrollView::SetPoolsObj(int t, GameObject* object) {
    if (object != nullptr) {
        poolsObj.at(static_cast<size_t>(t)).emplace_back(object);
        object->SetActive(false);
    }
}

// Sums the counters that GetPoolsObj raises for each copy it makes. Pooling a cell does not lower
// them, so idle cells are included.
int DynamicCircularScrollView::liveCellCount() const {
    int n = 0;
    for (int c : cellNumList) {
        n += c;
    }
    return n;
}

void DynamicCircularScrollView::Func(GameObject* object) {
    if (!funcCallBackFunc_ || object == nullptr) {
        return;
    }
    CellName n;
    try {
        n = CellName::Parse(object->name());
        // The position is used as an index just below, so unlike the other list's Func this one
        // has to check it against the entries.
        if (n.position < 1 || n.position > static_cast<int>(cellInfos_.size())) {
            throw std::invalid_argument("the cell object name '" + object->name() +
                                        "' names no list position");
        }
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[UI] Failed to fill a cell of '") + gameObject()->name() +
                               "': " + e.what() + ".");
        return;
    }
    const CellInfo& info = cellInfos_[static_cast<size_t>(n.position - 1)];
    funcCallBackFunc_("fill the cell of the list", object, n.instance, n.position, info.index, info.width,
                      info.height);
}

// Appends one entry at the end of the content and gives it a cell at once if it is in view. Throws
// for an unknown or missing template, but only logs when the content is gone.
void DynamicCircularScrollView::AddTextItem(std::string_view text, int t) {
    RequireInit("AddTextItem");
    if (t < 0 || t >= static_cast<int>(m_CellGameObjectList.size())) {
        throw std::out_of_range("DynamicCircularScrollView.AddTextItem: template " + std::to_string(t) +
                                " is outside the template list (0.." +
                                std::to_string(static_cast<int>(m_CellGameObjectList.size()) - 1) + ")");
    }
    GameObject* cellTemplate = m_CellGameObjectList[static_cast<size_t>(t)].get();
    if (cellTemplate == nullptr) {
        throw std::runtime_error("DynamicCircularScrollView.AddTextItem: template " + std::to_string(t) +
                                 " is missing");
    }
    Transform* content = contentRect();
    if (content == nullptr) {
        engine::Log::Warning("[UI] The list '" + gameObject()->name() +
                             "' lost its content; item not added.");
        return;
    }
    const bool vertical = m_Direction == e_Direction::Vertical;
    CellInfo info;
    info.index = t;
    // A template with a DynamicTextItem is measured along the scroll direction and takes its
    // minimum across it. Other templates give each entry their own size.
    if (auto* item = cellTemplate->GetComponent<DynamicTextItem>()) {
        if (vertical) {
            info.width = item->minWidth;
            info.height = item->CalSize(text);
        } else {
            info.width = item->CalSize(text);
            info.height = item->minHeight;
        }
    } else {
        const engine::Rect r = cellTemplate->transform().rect();
        info.width = r.width;
        info.height = r.height;
    }
    // The first entry ignores the content size, which may still be the one measured in Init or
    // left from before Clear. Later entries start where the content now ends, plus spacing.
    if (cellInfos_.empty()) {
        info.pos = {m_StartX, -m_StartY};
    } else if (vertical) {
        info.pos = {cellInfos_.back().pos.x, -contentHeight_ - m_SpacingV};
    } else {
        info.pos = {contentWidth_ + m_SpacingH, cellInfos_.back().pos.y};
    }
    // Must follow the position, which was derived from the old value. With start 10, spacing 5 and
    // heights 50 and 30: the first entry is at -10 and the content becomes 60 high, the second is
    // at -65 and makes it 95.
    if (vertical) {
        contentHeight_ = info.height - info.pos.y;
    } else {
        contentWidth_ = info.width + info.pos.x;
    }
    cellInfos_.push_back(info);
    SetRectSize(*content, contentWidth_, contentHeight_);
    // minIndex_ to maxIndex_ has to span the entries that hold cells, because UpdateItem looks for
    // cells to release only within it. Entries inside the range without a cell do no harm.
    if (minIndex_ == -1) {
        minIndex_ = 0;
    }
    CellInfo& added = cellInfos_.back();
    if (IsOutRange(vertical ? added.pos.y : added.pos.x, vertical ? added.height : added.width)) {
        return;
    }
    const int count = static_cast<int>(cellInfos_.size());
    maxIndex_ = count - 1;
    GameObject* cell = GetPoolsObj(t);
    // The name comes first because Func reads the position from it. Size and position are also set
    // before Func, so the callback receives a cell already laid out.
    NameForPosition(*cell, count);
    added.obj = engine::Handle<GameObject>(cell);
    cell->transform().SetAnchoredPosition(added.pos);
    SetRectSize(cell->transform(), added.width, added.height);
    Func(cell);
}

// Finds the new visible range, releases cells of the old range that fall outside it, then fills
// the gaps. With old range 2 to 6 and new range 4 to 8, entries 2 and 3 are released, 4 to 6 keep
// their cells, and 7 and 8 take cells, from the pool where possible.
void DynamicCircularScrollView::UpdateItem() {
    const bool vertical = m_Direction == e_Direction::Vertical;
    const int a = minIndex_, b = maxIndex_;
    int c = -1, d = -1;
    const int count = static_cast<int>(cellInfos_.size());
    for (int i = 0; i < count; ++i) {
        const CellInfo& info = cellInfos_[static_cast<size_t>(i)];
        const bool in = !IsOutRange(vertical ? info.pos.y : info.pos.x, vertical ? info.height : info.width);
        // Entries follow each other along the scroll axis, so the visible ones form a single run
        // and the search can stop at the first entry past it.
        if (c == -1) {
            if (in) {
                c = d = i;
            }
        } else if (in) {
            d = i;
        } else {
            break;
        }
    }
    // Everything of the old range outside the new one goes back (both ends when the new range
    // lies inside the old one).
    if (a >= 0) {
        // The count test is needed because the old range may reach beyond a list that has become
        // shorter.
        for (int i = a; i <= b && i < count; ++i) {
            if (c == -1 || i < c || i > d) {
                GiveBack(cellInfos_[static_cast<size_t>(i)]);
            }
        }
    }
    // Stored before the fill callbacks run, so that a callback which scrolls or adds an entry
    // works with the new range.
    minIndex_ = c;
    maxIndex_ = d;
    if (c == -1) {
        return;
    }
    for (int i = c; i <= d; ++i) {
        CellInfo& info = cellInfos_[static_cast<size_t>(i)];
        GameObject* cell = info.obj.get();
        if (cell == nullptr) {
            cell = GetPoolsObj(info.index);
            info.obj = engine::Handle<GameObject>(cell);
            NameForPosition(*cell, i + 1);
            Func(cell);
            if (static_cast<int>(cellInfos_.size()) != count) {
                return;  // the callback changed the list
            }
            // The callback may have moved the list and so released this cell without changing the
            // count. Entry and cell are therefore looked up again instead of using info and the
            // earlier pointer.
            cell = cellInfos_[static_cast<size_t>(i)].obj.get();
            if (cell == nullptr) {
                continue;
            }
        }
        const CellInfo& placed = cellInfos_[static_cast<size_t>(i)];
        // Runs for cells that were kept as well as for new ones. For new ones it comes after the
        // callback, so in this path the callback cannot rely on the cell's own rectangle and
        // should use the width and height passed to it.
        cell->transform().SetAnchoredPosition(placed.pos);
        SetRectSize(cell->transform(), placed.width, placed.height);
    }
}

void DynamicCircularScrollView::ScrollRectListener(Vector2) {
    if (scrollValue_) {
        // The callback gets the horizontal scroll position whatever the list's direction, or 0 if
        // the scroll view is gone.
        const float value = scrollRect_ ? scrollRect_->horizontalNormalizedPosition() : 0.0f;
        scrollValue_("run the list's scroll callback", value);
    }
    UpdateItem();
}

// Moves to an entry's own offset, limited to the end of the content. The start offset is included
// here, unlike in UICircularScrollView: with m_StartY 10, position 1 asks for 10. Nothing happens
// if the content fits in the view.
void DynamicCircularScrollView::MoveToIndex(int position) {
    RequireInit("MoveToIndex");
    if (position < 1 || position > static_cast<int>(cellInfos_.size())) {
        throw std::out_of_range("DynamicCircularScrollView.MoveToIndex: position " +
                                std::to_string(position) + " is outside the list (1.." +
                                std::to_string(cellInfos_.size()) + ")");
    }
    Transform* content = contentRect();
    if (content == nullptr) {
        return;
    }
    const engine::Rect view = scrollRect_ ? scrollRect_->transform().rect() : transform().rect();
    const Vector2 p = cellInfos_[static_cast<size_t>(position - 1)].pos;
    if (m_Direction == e_Direction::Vertical) {
        const float d = contentHeight_ - view.height;
        if (d > 0) {
            content->SetAnchoredPosition({0, std::min(std::abs(p.y), d)});
            UpdateItem();
        }
    } else {
        const float d = contentWidth_ - view.width;
        if (d > 0) {
            // When set, MovePos takes over horizontal moves: it receives the distance as a
            // positive number, and neither the content nor the cells are touched here. Vertical
            // lists do not consult it.
            if (MovePos) {
                MovePos("run the list's MovePos callback", std::min(std::abs(p.x), d));
                return;
            }
            content->SetAnchoredPosition({-std::min(std::abs(p.x), d), 0});
            UpdateItem();
        }
    }
}

void DynamicCircularScrollView::DisposeAll() {
    funcCallBackFunc_.Reset();
}

void DynamicCircularScrollView::OnDestroy() {
    DisposeAll();
}

void DynamicCircularScrollView::OnBeginDrag(engine::PointerEventData&) {
    startDrag("run the list's begin-drag callback");
}
void DynamicCircularScrollView::OnDrag(engine::PointerEventData&) {}
void DynamicCircularScrollView::OnEndDrag(engine::PointerEventData&) {
    endDrag("run the list's end-drag callback");
}

void DynamicCircularScrollView::ApplyFields(const nlohmann::json& fields) {
    ReadListFields(fields, m_Direction, m_SpacingH, m_SpacingV, m_StartX, m_StartY);
    // Only the paths are stored; Init resolves them if the template list is still empty.
    engine::ReadField(fields, "m_CellGameObjectList", templatePaths_);
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------
// Copies

engine::Component* UICircularScrollView::CloneTo(GameObject& owner) const {
    // Copies the settings but not the binding, callbacks, pool or entries, so the copy needs its
    // own Init before ShowList works.
    auto* copy = owner.AddComponent<UICircularScrollView>();
    CopyListFields(*this, *copy);
    copy->m_Row = m_Row;
    copy->m_CellGameObject = m_CellGameObject;
    copy->m_IsClearList = m_IsClearList;
    copy->cellPath_ = cellPath_;
    return copy;
}

void UICircularScrollView::RemapClone(const engine::CloneMap& map) {
    // CloneTo copied the handle unchanged, so it still refers to the source's template until it is
    // passed through the map.
    m_CellGameObject = map.Map(m_CellGameObject);
}

engine::Component* DynamicTextItem::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<DynamicTextItem>();
    copy->type = type;
    copy->minWidth = minWidth;
    copy->minHeight = minHeight;
    copy->addWidth = addWidth;
    copy->addHeight = addHeight;
    copy->textEx = textEx;
    copy->textPath_ = textPath_;
    // Goes together with textEx: a copy of an already resolved item does not search again and
    // depends on RemapClone to adjust the handle. A copy of an unresolved one searches from its
    // own object on first use.
    copy->resolved_ = resolved_;
    return copy;
}

void DynamicTextItem::RemapClone(const engine::CloneMap& map) {
    textEx = map.Map(textEx);
}

engine::Component* DynamicCircularScrollView::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<DynamicCircularScrollView>();
    CopyListFields(*this, *copy);
    // Handles and paths are both copied. If the source was already bound, the copy's Init finds
    // the list filled and skips the path lookup; otherwise it resolves the paths itself.
    copy->m_CellGameObjectList = m_CellGameObjectList;
    copy->templatePaths_ = templatePaths_;
    return copy;
}

void DynamicCircularScrollView::RemapClone(const engine::CloneMap& map) {
    // Replaces handles in place, so the template order and with it the meaning of each entry's
    // index is preserved.
    for (auto& cell : m_CellGameObjectList) {
        cell = map.Map(cell);
    }
}

void RegisterCircularScrollViews() {
    using Types = engine::ComponentTypes;
    // The types are registered under their bare class names, without the namespace.
    Types::RegisterWithFields<UICircularScrollView>("UICircularScrollView");
    Types::RegisterWithFields<DynamicCircularScrollView>("DynamicCircularScrollView");
    Types::RegisterWithFields<DynamicTextItem>("DynamicTextItem");
}

}  // namespace moonport::CircularScrollView
