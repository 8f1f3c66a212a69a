// Scroll views inside scroll views, paging and parallax layers:
// - ScrollNesting (on an inner scroll view): at the start of each drag gives the drag to the
//   inner or the outer view by its direction, and forwards the drag to the outer view;
// - ChildScrollRect (on an inner view of a paged outer view): hands mostly horizontal drags to
//   the outer view and lets its ScrollPageControl snap when they end;
// - ScrollPageControl (on a horizontal scroll view): page positions, the page chosen after a
//   drag and a smooth-damped move there, jumps to a page;
// - SceneScroll / SceneScrollChild: layers moved horizontally by one progress value, each at its
//   own speed.
// Needs the engine's scroll view and pointer events, and the circular list (its dragged cell).
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/ScrollRect.h"
#include "ui/components/CircularScrollView.h"
#include "ui/components/ScriptCallback.h"

namespace moonport {

// The `skip`-th scroll view from `from` towards the root (0: the first found), or null.
engine::ScrollRect* FindScrollRectUpward(engine::GameObject* from, int skip);

class ScrollNesting : public engine::Component,
                      public engine::IBeginDragHandler,
                      public engine::IDragHandler,
                      public engine::IEndDragHandler {
  public:
    engine::Handle<engine::ScrollRect> anotherScrollRect;
    engine::Handle<engine::GameObject> cell;
    bool thisIsUpAndDown = false;
    engine::Handle<engine::ScrollRect> thisScrollRect;
    engine::Handle<CircularScrollView::UICircularScrollView> anotherCirScrollRect;

    // Whether a drag of this delta is mostly horizontal (strictly between 45 and 135 degrees
    // from the up direction).
    static bool IsHorizontal(engine::Vector2 delta);

    void Awake() override;
    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    // Reads "thisIsUpAndDown" and "cell" (a path below this object; "" is this object).
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "ScrollNesting"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    void Resolve();
    std::string cellPath_;
    bool hasCellPath_ = false;
    bool warned_ = false;
};

class ScrollPageControl;

class ChildScrollRect : public engine::Component,
                        public engine::IPointerDownHandler,
                        public engine::IBeginDragHandler,
                        public engine::IDragHandler,
                        public engine::IEndDragHandler {
  public:
    engine::Handle<engine::ScrollRect> parentScrollRect;
    bool shouldSendEvent = false;
    // Called when a touch or a drag begins on any inner view.
    static inline ScriptCallback<> BeginFunc;

    void Awake() override;
    void OnPointerDown(engine::PointerEventData& e) override;
    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void ApplyFields(const nlohmann::json& fields) { (void)fields; }
    const char* TypeName() const override { return "ChildScrollRect"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    engine::ScrollRect* Own() const;
    bool warned_ = false;
};

class ScrollPageControl : public engine::Component,
                          public engine::IPointerDownHandler,
                          public engine::IPointerUpHandler {
  public:
    static constexpr float MOVE_SPEED = 1.0f;
    static constexpr float SMOOTH_TIME = 0.1f;

    engine::Handle<engine::ScrollRect> rect;
    float targetValue_ = 0;
    bool needMove_ = false;
    ScriptCallback<int> ScrollUpCall;
    int curNum = 0;
    float loogNum = 1;
    float moveSpeed_ = 3;
    float beginNum = 0;
    float scrollSensitivity = 0.01f;
    std::vector<float> btnList;

    // Page positions i / (n - 1); one page sits at 0, none leaves nothing to page.
    void SetBtnList(int pages);
    void OnPointerDown();
    void OnPointerUp();
    // 1-based; std::out_of_range outside the pages.
    void OnButtonClick(int page);
    int pageCount() const { return static_cast<int>(btnList.size()); }

    void OnPointerDown(engine::PointerEventData& e) override;
    void OnPointerUp(engine::PointerEventData& e) override;
    void OnEnable() override;
    void Update() override;
    // Reads "pages" (calls SetBtnList) and "scrollSensitivity".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "ScrollPageControl"; }
    // The pages, the current one and the sensitivity; ScrollUpCall is the scripts' own.
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    float Position();
};

class SceneScrollChild : public engine::Component {
  public:
    float speed = 1;
    engine::Vector3 pos{};

    void Start() override;
    void UpdateProgress(float offset);
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "SceneScrollChild"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    void Remember();
    bool remembered_ = false;
};

class SceneScroll : public engine::Component {
  public:
    float progress = 0;
    float last = 0;
    float range = 0;

    void Start() override;
    // Follows a changed progress once a frame.
    void Update() override;
    void UpdateProgress();
    void UpdateProgress(float offset);
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "SceneScroll"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

// "ScrollNesting", "ChildScrollRect", "ScrollPageControl", "SceneScroll", "SceneScrollChild".
void RegisterNestedScrolling();

}  // namespace moonport
