/*
 * Turns pointer and selection events into widget state and callbacks. Input passes through
 * IsInteractable() before it presses, clicks, toggles or drags; the setters then store the new
 * value first and invoke the listeners afterwards, so a listener reads the new state. A button
 * click also runs methods named in layouts, found through a process-wide table that must be filled
 * by Register before the click. A drop-down builds its open list and blocker as new objects and
 * reaches them through handles until Hide() destroys them.
 */
#include "engine/widgets/Selectables.h"

#include <algorithm>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"

namespace engine {
namespace {

// A function-local static is built on first use, so Register also works from static initialisers
// in other source files, whatever their order. The transparent std::less<> lets Invoke look up a
// string_view without building a string.
std::map<std::string, std::map<std::string, ComponentMethods::Method, std::less<>>, std::less<>>& Methods() {
    static std::map<std::string, std::map<std::string, ComponentMethods::Method, std::less<>>, std::less<>> m;
    return m;
}

// Tries the narrowest scope first: the object itself for an empty path, then the top of its own
// hierarchy, then a path below that top, and last a global search. With two copies of a layout
// loaded, a button thus reaches the logic in its own copy. A non-empty path needs a non-null
// `from`.
GameObject* ResolveTarget(GameObject* from, const std::string& path) {
    if (path.empty()) {
        return from;
    }
    GameObject* root = from;
    while (root->parent() != nullptr) {
        root = root->parent();
    }
    if (path == root->name()) {
        return root;
    }
    if (GameObject* g = root->FindChild(path)) {
        return g;
    }
    return GameObject::Find(path);
}

}  // namespace

// Registering the same type and method again replaces the earlier function.
void ComponentMethods::Register(std::string type, std::string method, Method fn) {
    Methods()[std::move(type)][std::move(method)] = std::move(fn);
}

bool ComponentMethods::Invoke(GameObject* target, std::string_view type, std::string_view method) {
    if (target == nullptr) {
        return false;
    }
    auto t = Methods().find(type);
    if (t == Methods().end()) {
        return false;
    }
    auto m = t->second.find(method);
    if (m == t->second.end()) {
        return false;
    }
    // The type is matched by exact TypeName(), so a derived component with a name of its own is
    // not found under its base's name. The loop ends right after the call and does not go on over
    // a component list that the method may have changed.
    for (auto& c : target->components()) {
        if (!c->destroyed() && type == c->TypeName()) {
            m->second(*c);
            return true;
        }
    }
    return false;
}

// --- Selectable ---

Graphic* Selectable::targetGraphic() const {
    return gameObject() != nullptr ? gameObject()->GetComponent<Graphic>() : nullptr;
}

void Selectable::OnPointerDown(PointerEventData&) {
    if (!IsInteractable()) {
        return;
    }
    pointerDown_ = true;
    EventSystem::SetSelectedGameObject(gameObject());
}

// Clears the flag without asking IsInteractable(), so a widget disabled while held does not stay
// pressed.
void Selectable::OnPointerUp(PointerEventData&) {
    pointerDown_ = false;
}

void Selectable::OnPointerEnter(PointerEventData&) {
    pointerInside_ = true;
}

void Selectable::OnPointerExit(PointerEventData&) {
    pointerInside_ = false;
}

void Selectable::OnSelect(BaseEventData&) {
    selected_ = true;
}

void Selectable::OnDeselect(BaseEventData&) {
    selected_ = false;
}

void Selectable::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "interactable", interactable);
}

// --- Button ---

bool Button::Click() {
    if (!IsInteractable()) {
        return false;
    }
    // A listener that cannot be resolved is logged and skipped; the remaining ones and onClick
    // still run, and the click still counts as done.
    for (const auto& l : persistentListeners) {
        GameObject* target = ResolveTarget(gameObject(), l.target);
        if (!ComponentMethods::Invoke(target, l.component, l.method)) {
            Log::Error("[UI] Failed to call '" + l.component + "." + l.method + "' on '" + l.target +
                       "': no such object, component or method.");
        }
    }
    onClick.Invoke();
    return true;
}

void Button::OnPointerClick(PointerEventData& e) {
    if (e.button == PointerEventData::InputButton::Left) {
        Click();
    }
}

void Button::ApplyFields(const nlohmann::json& fields) {
    Selectable::ApplyFields(fields);
    if (auto it = fields.find("onClick"); it != fields.end() && it->is_array()) {
        // Entries are appended, so applying the same fields twice makes each listener run twice. A
        // missing key becomes an empty string, and an empty target means the button's own object.
        for (auto& l : *it) {
            persistentListeners.push_back({l.value("target", std::string()),
                                           l.value("component", std::string()),
                                           l.value("method", std::string())});
        }
    }
}

Component* Button::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Button>();
    CopySelectableTo(*copy);
    copy->persistentListeners = persistentListeners;
    return copy;
}

// --- Toggle ---

void Toggle::SetIsOn(bool value) {
    if (value == isOn_) {
        return;
    }
    // Stored before the listeners run: one that calls SetIsOn with the same value returns at once
    // instead of recursing.
    isOn_ = value;
    onValueChanged.Invoke(isOn_);
}

void Toggle::OnPointerClick(PointerEventData&) {
    if (IsInteractable()) {
        SetIsOn(!isOn_);
    }
}

Component* Toggle::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Toggle>();
    CopySelectableTo(*copy);
    copy->isOn_ = isOn_;
    return copy;
}

void Toggle::ApplyFields(const nlohmann::json& fields) {
    Selectable::ApplyFields(fields);
    // Written straight to the member, so loading a layout does not fire onValueChanged.
    ReadField(fields, "isOn", isOn_);
}

// --- Slider ---

void Slider::SetValue(float value) {
    // Clamping comes before the comparison, so asking for 1.5 while the slider stands at 1 is no
    // change and notifies nobody.
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == value_) {
        return;
    }
    value_ = value;
    onValueChanged.Invoke(value_);
}

void Slider::SetValueWithoutNotify(float value) {
    value_ = std::clamp(value, 0.0f, 1.0f);
}

void Slider::UpdateFromPointer(const PointerEventData& e) {
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(transform(), e.position,
                                                                  e.pressEventCamera(), local)) {
        return;
    }
    Rect r = transform().rect();
    if (r.width > 0) {
        // r.x is the left edge in local space. With x = -50 and width 200, a pointer at local 50
        // gives (50 + 50) / 200 = 0.5. Places beyond either end are clamped by SetValue, and a
        // rectangle without width is skipped to avoid dividing by zero.
        SetValue((local.x - r.x) / r.width);
    }
}

void Slider::OnPointerDown(PointerEventData& e) {
    Selectable::OnPointerDown(e);
    // The base does not report whether it accepted the press, so the test is repeated before the
    // value moves.
    if (IsInteractable()) {
        UpdateFromPointer(e);
    }
}

void Slider::OnDrag(PointerEventData& e) {
    if (IsInteractable()) {
        UpdateFromPointer(e);
    }
}

Component* Slider::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Slider>();
    CopySelectableTo(*copy);
    copy->value_ = value_;
    return copy;
}

void Slider::ApplyFields(const nlohmann::json& fields) {
    // An explicit null keeps the current value; a number is clamped and stored without notifying.
    if (auto it = fields.find("value"); it != fields.end() && !it->is_null()) {
        SetValueWithoutNotify(it->get<float>());
    }
    Selectable::ApplyFields(fields);
}

// --- Dropdown ---

Text* Dropdown::captionText() const {
    if (gameObject() == nullptr) {
        return nullptr;
    }
    for (auto& child : gameObject()->children()) {
        // The open list holds texts of its own, and without a canvas the blocker is a child here
        // too. Skipping both by name keeps an item label from being taken for the caption, so
        // these names must match those given in Show() and CreateBlocker().
        if (child->name() != "Dropdown List" && child->name() != "Blocker") {
            if (Text* t = child->GetComponentInChildren<Text>(true)) {
                return t;
            }
        }
    }
    return nullptr;
}

void Dropdown::SetValue(int value) {
    // With three options, 7 becomes 2 and -1 becomes 0; without options the value is 0.
    value = options.empty() ? 0 : std::clamp(value, 0, static_cast<int>(options.size()) - 1);
    if (value == value_) {
        // The caption is refreshed even for an unchanged value, since the text of that option may
        // have been edited.
        RefreshShownValue();
        return;
    }
    value_ = value;
    RefreshShownValue();
    onValueChanged.Invoke(value_);
}

void Dropdown::AddOption(std::string text) {
    options.push_back({std::move(text), nullptr});
    RefreshShownValue();
}

void Dropdown::AddOptions(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        options.push_back({t, nullptr});
    }
    RefreshShownValue();
}

void Dropdown::ClearOptions() {
    options.clear();
    // The value returns to 0 without onValueChanged being invoked.
    value_ = 0;
    RefreshShownValue();
}

void Dropdown::RefreshShownValue() {
    if (Text* caption = captionText()) {
        caption->SetText(value_ >= 0 && value_ < static_cast<int>(options.size())
                             ? options[static_cast<size_t>(value_)].text
                             : std::string());
    }
}

GameObject* Dropdown::CreateBlocker(GameObject* rootCanvas) {
    GameObject* blocker = GameObject::Create("Blocker", rootCanvas);
    auto& t = blocker->transform();
    t.SetAnchorMin({0, 0});
    t.SetAnchorMax({1, 1});
    t.SetSizeDelta({0, 0});
    auto* canvas = blocker->AddComponent<Canvas>();
    canvas->overrideSorting = true;
    Canvas* own = gameObject()->GetComponentInParent<Canvas>(true);
    // One below the list's 30000, so the list stays above the blocker: with a canvas order of 5
    // they get 30004 and 30005.
    canvas->sortingOrder = (own != nullptr ? own->renderOrder() : 0) + 29999;
    auto* image = blocker->AddComponent<Image>();
    image->SetColor({0, 0, 0, 0});
    auto* button = blocker->AddComponent<Button>();
    // The listener holds a handle rather than `this`, because the blocker hangs under another
    // object and may outlast the drop-down.
    Handle<Component> self(static_cast<Component*>(this));
    button->onClick.AddListener([self] {
        if (auto* d = dynamic_cast<Dropdown*>(self.get())) {
            d->Hide();
        }
    });
    return blocker;
}

void Dropdown::Show() {
    if (!IsInteractable() || isExpanded()) {
        return;
    }
    GameObject* list = GameObject::Create("Dropdown List", gameObject());
    auto& lt = list->transform();
    lt.SetAnchorMin({0, 0});
    lt.SetAnchorMax({1, 0});
    lt.SetPivot({0.5f, 1});
    // At most six rows are visible: ten options of height 30 give a list 180 high over content 300
    // high. The anchors on the bottom edge and the pivot at the top make the list hang below the
    // drop-down.
    const float shown = std::min<float>(static_cast<float>(options.size()), 6.0f);
    lt.SetSizeDelta({0, itemHeight * shown});
    auto* listCanvas = list->AddComponent<Canvas>();
    listCanvas->overrideSorting = true;
    Canvas* own = gameObject()->GetComponentInParent<Canvas>(true);
    listCanvas->sortingOrder = (own != nullptr ? own->renderOrder() : 0) + 30000;
    list->AddComponent<Image>()->SetColor({0.15f, 0.15f, 0.15f, 0.95f});
    GameObject* viewport = GameObject::Create("Viewport", list);
    viewport->transform().SetAnchorMin({0, 0});
    viewport->transform().SetAnchorMax({1, 1});
    viewport->transform().SetSizeDelta({0, 0});
    GameObject* content = GameObject::Create("Content", viewport);
    auto& ct = content->transform();
    ct.SetAnchorMin({0, 1});
    ct.SetAnchorMax({1, 1});
    ct.SetPivot({0.5f, 1});
    ct.SetSizeDelta({0, itemHeight * static_cast<float>(options.size())});
    for (size_t i = 0; i < options.size(); ++i) {
        GameObject* item = GameObject::Create("Item " + std::to_string(i) + ": " + options[i].text, content);
        auto& it = item->transform();
        it.SetAnchorMin({0, 1});
        it.SetAnchorMax({1, 1});
        it.SetPivot({0.5f, 1});
        it.SetSizeDelta({0, itemHeight});
        // Rows are placed downwards from the top of the content: with height 30, item 2 sits at
        // -60.
        it.SetAnchoredPosition({0, -itemHeight * static_cast<float>(i)});
        auto* bg = item->AddComponent<Image>();
        bg->SetColor(static_cast<int>(i) == value_ ? Color{0.3f, 0.4f, 0.6f, 1} : Color{0.2f, 0.2f, 0.2f, 1});
        GameObject* label = GameObject::Create("Item Label", item);
        label->transform().SetAnchorMin({0, 0});
        label->transform().SetAnchorMax({1, 1});
        label->transform().SetSizeDelta({-20, 0});
        auto* text = label->AddComponent<Text>();
        text->SetText(options[i].text);
        text->SetFontSize(static_cast<int>(itemHeight * 0.6f));
        text->SetAlignment(TextAnchor::MiddleLeft);
        // The label must not take the pointer hit meant for the item behind it.
        text->raycastTarget = false;
        auto* button = item->AddComponent<Button>();
        Handle<Component> self(static_cast<Component*>(this));
        // Each listener keeps the index its option had when the list was built; changing the
        // options does not rebuild an open list.
        const int index = static_cast<int>(i);
        button->onClick.AddListener([self, index] {
            if (auto* d = dynamic_cast<Dropdown*>(self.get())) {
                d->SetValue(index);
                d->Hide();
            }
        });
    }
    // Set before OnListCreated, so an override already sees isExpanded() and list(); the blocker
    // does not exist yet at that point.
    list_ = Handle<GameObject>(list);
    OnListCreated(list);
    GameObject* root = own != nullptr ? own->rootCanvas()->gameObject() : gameObject();
    blocker_ = Handle<GameObject>(CreateBlocker(root));
}

void Dropdown::Hide() {
    if (GameObject* l = list_.get()) {
        Destroy(l);
    }
    if (GameObject* b = blocker_.get()) {
        Destroy(b);
    }
    // Resetting the handles makes isExpanded() false at once, so Show() can build a new list
    // straight away.
    list_.reset();
    blocker_.reset();
}

void Dropdown::OnPointerClick(PointerEventData&) {
    Show();
}

void Dropdown::CopyDropdownTo(Dropdown& copy) const {
    CopySelectableTo(copy);
    copy.options = options;
    copy.itemHeight = itemHeight;
    // Copied directly, so cloning neither notifies listeners nor updates the copy's caption.
    copy.value_ = value_;
}

Component* Dropdown::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Dropdown>();
    CopyDropdownTo(*copy);
    return copy;
}

void Dropdown::ApplyFields(const nlohmann::json& fields) {
    Selectable::ApplyFields(fields);
    if (auto it = fields.find("options"); it != fields.end() && it->is_array()) {
        for (auto& o : *it) {
            // Options are added to those already present, without an image.
            options.push_back({o.get<std::string>(), nullptr});
        }
    }
    // Stored as read, with no clamping and no event; for an index outside the options
    // RefreshShownValue() shows an empty caption.
    ReadField(fields, "value", value_);
    ReadField(fields, "itemHeight", itemHeight);
}

}  // namespace engine
