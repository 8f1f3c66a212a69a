// Interface elements the player operates: the selectable base (interactable, pressed and
// selected state, selection on press), the button with its click listeners (also persistent
// ones named in layouts: an object path, a component type and a method), the toggle, the 0..1
// slider that follows a drag, and the drop-down with its option list. Tests and the terminal
// front end may also operate them directly through Click() and SetValue().
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/UiEvent.h"

namespace engine {

class Graphic;
class Image;
class Text;
class Sprite;

// Methods of component types that layouts may name as click targets: type name, method name.
class ComponentMethods {
  public:
    using Method = std::function<void(Component&)>;
    static void Register(std::string type, std::string method, Method fn);
    // Calls it on the first component of that type on `target`; false when either is unknown.
    static bool Invoke(GameObject* target, std::string_view type, std::string_view method);
};

class Selectable : public Component,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler,
                   public ISelectHandler,
                   public IDeselectHandler {
  public:
    bool interactable = true;
    bool IsInteractable() const { return interactable && isActiveAndEnabled(); }
    bool isPointerInside() const { return pointerInside_; }
    bool isPointerDown() const { return pointerDown_; }
    bool hasSelection() const { return selected_; }
    // The graphic that shows the state (the one on this object unless set).
    Graphic* targetGraphic() const;

    void OnPointerDown(PointerEventData& e) override;
    void OnPointerUp(PointerEventData& e) override;
    void OnPointerEnter(PointerEventData& e) override;
    void OnPointerExit(PointerEventData& e) override;
    void OnSelect(BaseEventData& e) override;
    void OnDeselect(BaseEventData& e) override;

    // Reads "interactable".
    void ApplyFields(const nlohmann::json& fields);

  protected:
    void CopySelectableTo(Selectable& copy) const { copy.interactable = interactable; }

  private:
    bool pointerInside_ = false;
    bool pointerDown_ = false;
    bool selected_ = false;
};

class Button : public Selectable, public IPointerClickHandler {
  public:
    struct PersistentListener {
        std::string target;  // object path: absolute, or relative to the button's layout root
        std::string component;
        std::string method;
    };
    UiEvent<> onClick;
    std::vector<PersistentListener> persistentListeners;

    // A press: calls the persistent listeners, then the click listeners, when the button is
    // interactable, enabled and active. Returns whether it did.
    bool Click();
    void OnPointerClick(PointerEventData& e) override;

    // Reads "interactable" and "onClick": [{"target": "Panel/Logic", "component": "Type",
    // "method": "Name"}, ...].
    void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Button"; }
    // The persistent listeners are copied; listeners added at run time are not.
    Component* CloneTo(GameObject& owner) const override;
};

class Toggle : public Selectable, public IPointerClickHandler {
  public:
    UiEvent<bool> onValueChanged;
    bool isOn() const { return isOn_; }
    void SetIsOn(bool value);
    void SetIsOnWithoutNotify(bool value) { isOn_ = value; }
    void OnPointerClick(PointerEventData& e) override;
    // Reads "isOn" and "interactable".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "Toggle"; }
    Component* CloneTo(GameObject& owner) const override;

  private:
    bool isOn_ = false;
};

class Slider : public Selectable, public IDragHandler, public IInitializePotentialDragHandler {
  public:
    UiEvent<float> onValueChanged;

    float value() const { return value_; }
    // Kept within 0..1; the listeners hear of real changes only.
    void SetValue(float value);
    void SetValueWithoutNotify(float value);

    // Pressing or dragging sets the value from the pointer's place along the slider's width.
    void OnPointerDown(PointerEventData& e) override;
    void OnDrag(PointerEventData& e) override;
    void OnInitializePotentialDrag(PointerEventData& e) override { e.useDragThreshold = false; }

    // Reads "value" and "interactable".
    void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Slider"; }
    Component* CloneTo(GameObject& owner) const override;

  private:
    void UpdateFromPointer(const PointerEventData& e);
    float value_ = 0.0f;
};

// A list of options; clicking opens the list (a child "Dropdown List" with "Viewport/Content"
// and one item per option, over a full-screen blocker), clicking an item selects it.
class Dropdown : public Selectable, public IPointerClickHandler {
  public:
    struct OptionData {
        std::string text;
        std::shared_ptr<Sprite> image;
    };
    std::vector<OptionData> options;
    UiEvent<int> onValueChanged;
    // The text that shows the selected option (the first text below the drop-down unless set).
    Text* captionText() const;
    float itemHeight = 30;

    int value() const { return value_; }
    void SetValue(int value);
    void AddOption(std::string text);
    void AddOptions(const std::vector<std::string>& texts);
    void ClearOptions();
    void RefreshShownValue();
    void Show();
    void Hide();
    bool isExpanded() const { return list_.alive(); }
    GameObject* list() const { return list_.get(); }

    void OnPointerClick(PointerEventData& e) override;
    // Reads "options" (texts), "value", "itemHeight" and "interactable".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "Dropdown"; }
    // The options and the value are copied; an open list is not.
    Component* CloneTo(GameObject& owner) const override;

  protected:
    // The drop-down settings, for the CloneTo of drop-downs.
    void CopyDropdownTo(Dropdown& copy) const;
    // Steps derived drop-downs may extend: the list was built; the blocker is made.
    virtual void OnListCreated(GameObject* list) { (void)list; }
    virtual GameObject* CreateBlocker(GameObject* rootCanvas);

  private:
    int value_ = 0;
    Handle<GameObject> list_;
    Handle<GameObject> blocker_;
};

}  // namespace engine
