// Small components that interface layouts attach to elements: a listener turning pointer and
// selection events into callbacks (scripts set them), two press animations, a drop-down that
// opens at its selected item, sorting orders for nested canvases and renderers, a drag forwarder
// for chat lines, and two marker components for scripts. Needs the interface toolkit, tweens, the
// renderers and the script host (notifications).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/ScrollRect.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/Tween.h"
#include "ui/components/CircularScrollView.h"
#include "ui/components/ScriptCallback.h"

namespace moonport {

class EventTriggerListener : public engine::Component,
                             public engine::IPointerClickHandler,
                             public engine::IPointerDownHandler,
                             public engine::IPointerEnterHandler,
                             public engine::IPointerExitHandler,
                             public engine::IPointerUpHandler,
                             public engine::ISelectHandler,
                             public engine::IUpdateSelectedHandler,
                             public engine::IMoveHandler,
                             public engine::IDragHandler,
                             public engine::IBeginDragHandler,
                             public engine::IEndDragHandler {
  public:
    using VoidDelegate = ScriptCallback<engine::GameObject*, engine::PointerEventData&>;
    using BaseDelegate = ScriptCallback<engine::GameObject*, engine::BaseEventData&>;
    using AxisEventDelegate = ScriptCallback<engine::GameObject*, engine::AxisEventData&>;

    VoidDelegate onClick, onDown, onEnter, onExit, onUp, onDrag, onBeginDrag, onEndDrag;
    BaseDelegate onSelect, onUpdateSelect;
    AxisEventDelegate onMove;

    // The listener on the object, added when missing.
    static EventTriggerListener* Get(engine::GameObject* object);
    static EventTriggerListener* Get(engine::Component* component);

    void OnPointerClick(engine::PointerEventData& e) override;
    void OnPointerDown(engine::PointerEventData& e) override;
    void OnPointerEnter(engine::PointerEventData& e) override;
    void OnPointerExit(engine::PointerEventData& e) override;
    void OnPointerUp(engine::PointerEventData& e) override;
    void OnSelect(engine::BaseEventData& e) override;
    void OnUpdateSelected(engine::BaseEventData& e) override;
    void OnMove(engine::AxisEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void ApplyFields(const nlohmann::json&) {}
    const char* TypeName() const override { return "EventTriggerListener"; }
    // The handlers are the scripts' (set at run time): a copy starts without them.
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

class ButtonDOScale : public engine::Component,
                      public engine::IPointerDownHandler,
                      public engine::IPointerUpHandler {
  public:
    engine::Handle<engine::GameObject> TargetGameObject;
    float ScaleMultiple = 1;
    float ButtonDownDuration = 0;
    engine::Ease ButtonDownEase = engine::Ease::Unset;
    float ButtonUpDuration = 0;
    engine::Ease ButtonUpEase = engine::Ease::Unset;

    void OnPointerDown(engine::PointerEventData& e) override;
    void OnPointerUp(engine::PointerEventData& e) override;
    void OnDestroy() override;
    void Start() override;
    // Reads the fields by their names; "TargetGameObject" is a path below this object ("" for
    // this object itself), the eases names or numbers.
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "ButtonDOScale"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    std::string targetPath_;
    bool hasTargetPath_ = false;
};

class ClickAnimation : public engine::Component,
                       public engine::IPointerDownHandler,
                       public engine::IPointerUpHandler {
  public:
    void OnPointerDown(engine::PointerEventData& e) override;
    void OnPointerUp(engine::PointerEventData& e) override;
    void ApplyFields(const nlohmann::json&) {}
    const char* TypeName() const override { return "ClickAnimation"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

class DropDownEx : public engine::Dropdown {
  public:
    engine::Handle<engine::GameObject> content;
    const char* TypeName() const override { return "DropDownEx"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  protected:
    void OnListCreated(engine::GameObject* list) override;
    engine::GameObject* CreateBlocker(engine::GameObject* rootCanvas) override;
};

class CanvasAdapt : public engine::Component {
  public:
    int offset = 1;
    void Update() override;
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "CanvasAdapt"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

class AutoSorting : public engine::Component {
  public:
    int offset = 1;
    int oldOrder = 0;
    void Update() override;
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "AutoSorting"; }
    // With what it already added to the renderers' orders, as the copied renderers carry it.
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    int appliedOffset_ = 0;  // the offset already added to the renderers' orders
};

class ChatLinkListener : public engine::Component,
                         public engine::IBeginDragHandler,
                         public engine::IDragHandler,
                         public engine::IEndDragHandler,
                         public engine::IPointerClickHandler {
  public:
    engine::Handle<engine::ScrollRect> Scroll;
    engine::Handle<engine::GameObject> cell;
    bool isDown = false;
    engine::Handle<CircularScrollView::UICircularScrollView> thisCirScrollRect;

    void Awake() override;
    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void OnPointerClick(engine::PointerEventData&) override {}
    // Reads "isDown" and "cell" (a path below this object; "" for this object).
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "ChatLinkListener"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    std::string cellPath_;
    bool hasCellPath_ = false;
};

// Authoring data only: removes itself when created.
class UIRef : public engine::Component {
  public:
    bool useObjName_ = false;
    std::string name_, comp_, desc_;
    bool outputClipBoard_ = false;
    void Awake() override;
    void ApplyFields(const nlohmann::json&) {}
    const char* TypeName() const override { return "UIRef"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

// Objects the scripts read ("Objects": paths below this object in layouts).
class UIRefRoot : public engine::Component {
  public:
    std::vector<engine::Handle<engine::GameObject>> Objects;
    void Awake() override;
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "UIRefRoot"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    std::vector<std::string> paths_;
};

void RegisterBehaviours();

}  // namespace moonport
