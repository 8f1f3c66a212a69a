// Virtualising lists on a scroll view: only the cells whose rectangle overlaps the visible area
// carry a cell object; a cell leaving the area gives its object back to a pool, one entering
// takes an object from the pool (or a new copy of its template). For every cell given an object
// the caller's cell callback fills it. Cell objects are named "<instance>#<position>" (both in
// decimal, the position 1-based) while a view owns them.
//
// - UICircularScrollView: a grid of equal cells from one template, laid out by a count, m_Row to
//   a row (vertical list) or a column (horizontal list).
// - DynamicCircularScrollView: one column (row) of cells of different sizes from several
//   templates, appended one at a time; a template's DynamicTextItem sizes the cell for its text.
//
// Both sit on the scroll view's object and hear its value-changed event and the drag events.
// Needs the engine's scroll view, tweens, text measuring and engine::Clone for the template
// copies (a template from a layout or built by a script).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/ScrollRect.h"
#include "ui/components/ScriptCallback.h"

namespace moonport::CircularScrollView {

enum class e_Direction : int { Horizontal = 0, Vertical = 1 };

class UIUtils {
  public:
    // Shows or hides the object; nothing for an empty reference.
    static void SetActive(engine::GameObject* object, bool flag);
};

// "<instance>#<position>": the two numbers of a cell object's name. Throws std::invalid_argument
// for a name that is not of that form (one number alone names both).
struct CellName {
    int instance = 0;
    int position = 0;
    static CellName Parse(std::string_view name);
};
// Renames `object` for the 1-based list position, keeping the instance number of its name.
void NameForPosition(engine::GameObject& object, int position);

class UICircularScrollView : public engine::Component,
                             public engine::IBeginDragHandler,
                             public engine::IDragHandler,
                             public engine::IEndDragHandler {
  public:
    struct CellInfo {
        engine::Vector3 pos{};
        engine::Handle<engine::GameObject> obj;
    };
    using CellCallback = ScriptCallback<engine::GameObject*, int, int>;

    // The m_ fields keep the names layouts and scripts give them.
    e_Direction m_Direction = e_Direction::Horizontal;
    int m_Row = 1;
    float m_SpacingH = 0;
    float m_SpacingV = 0;
    float m_StartX = 0;
    float m_StartY = 0;
    engine::Handle<engine::GameObject> m_CellGameObject;
    engine::Handle<engine::GameObject> draggingCell;
    CellCallback funcCallBackFunc_;
    int cellNum = 0;
    ScriptCallback<> endDrag;
    ScriptCallback<> AnginDrag;
    float planeWidth_ = 0, planeHeight_ = 0;
    float contentWidth_ = 0, contentHeight_ = 0;
    float cellObjectWidth_ = 0, cellObjectHeight_ = 0;
    engine::Handle<engine::GameObject> content_;
    bool bound_ = false;  // Init found the scroll view, content and template
    bool isFirst = false;
    std::vector<CellInfo> cellInfos_;
    bool listShown_ = false;  // ShowList has laid the cells out once
    engine::Handle<engine::ScrollRect> scrollRect_;
    int maxCount_ = -1;
    int minIndex_ = -1;
    int maxIndex_ = -1;
    bool m_IsClearList = false;
    std::vector<engine::Handle<engine::GameObject>> poolsObj;

    // Stores the callback; the first call also binds the view to its scroll view, content and
    // template; a view without scroll view, content or template is logged and stays unbound.
    virtual void Init(CellCallback callback);
    // Lays the list out for `count` cells and fills the visible ones (std::invalid_argument for
    // a negative count, std::logic_error before Init).
    virtual void ShowList(int count);
    virtual void UpdateList();
    // The 1-based position must be in the list (std::out_of_range otherwise).
    void UpdateCell(int position);
    void MoveToIndex(int position);
    // Animated over `duration` seconds; a duration of zero or less jumps.
    void MoveToIndex(int position, float duration);
    void UpdateSize();
    void DisposeAll();

    // The scroll view's value-changed listener (called with its normalised position).
    virtual void ScrollRectListener(engine::Vector2 value);
    virtual engine::GameObject* GetPoolsObj();
    virtual void SetPoolsObj(engine::GameObject* object);

    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;

    // Whether a cell at `pos` (its y for vertical lists, x for horizontal ones) of extent `len`
    // lies wholly outside the visible area.
    bool IsOutRange(float pos, float len) const;
    // The anchored position of 0-based list position i.
    engine::Vector3 CellPosition(int index) const;
    // Cell objects that exist (pooled ones included).
    int liveCellCount() const { return cellNum; }

    // Reads "m_Direction" (0, 1, "Horizontal", "Vertical"), "m_Row", "m_SpacingH", "m_SpacingV",
    // "m_StartX", "m_StartY", "m_IsClearList" and "m_CellGameObject" (a path below this object).
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "UICircularScrollView"; }
    // The layout settings and the template; a copy is bound by its own Init.
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  protected:
    int rows() const { return m_Row < 1 ? 1 : m_Row; }
    void Func(engine::GameObject* object);
    // The walk of a scroll change over every entry.
    void UpdateCheck();
    engine::Transform* contentRect() const;
    void RequireInit(const char* operation) const;
    int CheckPosition(int position, const char* operation) const;

  private:
    std::string cellPath_;
    int scrollListener_ = 0;
};

// Sizes a dynamic list's cell for its text, with the settings of `textEx`.
class DynamicTextItem : public engine::Component {
  public:
    int type = 1;  // 0 measures a width, anything else a height
    float minWidth = 0, minHeight = 0;
    float addWidth = 0, addHeight = 0;
    engine::Handle<engine::Text> textEx;

    float CalSize(std::string_view text);

    // Reads "type", "minWidth", "minHeight", "addWidth", "addHeight" and "textEx" (the path of
    // the text's object below this one; the first text below it when empty).
    void ApplyFields(const nlohmann::json& fields);
    void Start() override;
    const char* TypeName() const override { return "DynamicTextItem"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    void Resolve();
    std::string textPath_;
    bool resolved_ = false;
};

class DynamicCircularScrollView : public engine::Component,
                                  public engine::IBeginDragHandler,
                                  public engine::IDragHandler,
                                  public engine::IEndDragHandler {
  public:
    struct CellInfo {
        int index = 0;
        engine::Vector2 pos{};
        engine::Handle<engine::GameObject> obj;
        float width = 0, height = 0;
    };
    using CellCallback = ScriptCallback<engine::GameObject*, int, int, int, float, float>;

    // The m_ fields keep the names layouts and scripts give them.
    e_Direction m_Direction = e_Direction::Vertical;
    float m_SpacingH = 0, m_SpacingV = 0;
    float m_StartX = 0, m_StartY = 0;
    std::vector<engine::Handle<engine::GameObject>> m_CellGameObjectList;
    std::vector<int> cellNumList;
    CellCallback funcCallBackFunc_;
    ScriptCallback<float> scrollValue_;
    ScriptCallback<> endDrag, startDrag;
    ScriptCallback<float> MovePos;
    float contentWidth_ = 0, contentHeight_ = 0;
    engine::Handle<engine::GameObject> content_;
    bool bound_ = false;
    std::vector<CellInfo> cellInfos_;
    engine::Handle<engine::ScrollRect> scrollRect_;
    int minIndex_ = -1, maxIndex_ = -1;
    std::vector<std::vector<engine::Handle<engine::GameObject>>> poolsObj;

    // A view without scroll view or content is logged and stays unbound.
    virtual void Init(CellCallback callback, ScriptCallback<float> scrollCallback);
    void Clear();
    // Template index 0-based (std::out_of_range outside the template list; std::logic_error
    // before Init).
    void AddTextItem(std::string_view text, int templateIndex);
    void UpdateItem();
    void MoveToIndex(int position);
    void DisposeAll();

    virtual void ScrollRectListener(engine::Vector2 value);
    virtual engine::GameObject* GetPoolsObj(int templateIndex);
    virtual void SetPoolsObj(int templateIndex, engine::GameObject* object);

    void OnBeginDrag(engine::PointerEventData& e) override;
    void OnDrag(engine::PointerEventData& e) override;
    void OnEndDrag(engine::PointerEventData& e) override;
    void OnDestroy() override;

    bool IsOutRange(float pos, float len) const;
    int liveCellCount() const;

    // Reads "m_Direction", "m_SpacingH", "m_SpacingV", "m_StartX", "m_StartY" and
    // "m_CellGameObjectList" (paths below this object).
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "DynamicCircularScrollView"; }
    // The layout settings and the templates; a copy is bound by its own Init.
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  protected:
    void Func(engine::GameObject* object);
    void RequireInit(const char* operation) const;
    engine::Transform* contentRect() const;
    void GiveBack(CellInfo& info);

  private:
    std::vector<std::string> templatePaths_;
};

// Makes the lists known to layouts ("UICircularScrollView", "DynamicCircularScrollView",
// "DynamicTextItem").
void RegisterCircularScrollViews();

}  // namespace moonport::CircularScrollView
