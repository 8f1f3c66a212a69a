/*
 * Tests the engine's own widgets without the game's extensions. Layouts in JSON are turned into
 * objects and the parsed fields are read back from the components, including values that must be
 * limited or refused. The remaining tests drive buttons, events, texts and sliders directly and
 * count the notifications, since listeners and redraws rely on a change being reported once and a
 * repeated value not at all.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"

namespace {

class UiComponentsTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Layouts name their components by string, so the types must be registered before the
        // first one is instantiated.
        engine::RegisterUiComponents();
    }
};

// The text sits below the object with the canvas, so the test also shows that a component finds
// its canvas through its parents.
TEST_F(UiComponentsTest, LayoutFieldsReachTheComponents) {
    const auto layout = nlohmann::json::parse(R"({
      "name": "Root",
      "components": [ { "type": "Canvas", "fields": { "sortingOrder": 10, "overrideSorting": true } } ],
      "children": [
        { "name": "label", "components": [ { "type": "Text", "fields": {
            "text": "版本", "fontSize": 30, "color": [1, 0, 0, 0.5], "alignment": "MiddleCenter",
            "font": "Arial", "richText": false } } ] },
        { "name": "pic", "components": [ { "type": "Image", "fields": {
            "sprite": "ui_dl_bg_01", "color": "#00FF0080", "material": "Gray", "fillAmount": 2 } } ] },
        { "name": "raw", "components": [ { "type": "RawImage", "fields": {
            "texture": "rt", "uvRect": [0, 0, 0.5, 0.5] } } ] },
        { "name": "btn", "components": [ { "type": "Button", "fields": { "interactable": false } } ] },
        { "name": "bar", "components": [ { "type": "Slider", "fields": { "value": 0.25 } } ] }
      ] })");
    engine::GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "components");
    auto* canvas = root->GetComponent<engine::Canvas>();
    EXPECT_EQ(canvas->sortingOrder, 10);
    EXPECT_TRUE(canvas->overrideSorting);

    auto* text = root->FindChild("label")->GetComponent<engine::Text>();
    EXPECT_EQ(text->text(), "版本");
    EXPECT_EQ(text->fontSize(), 30);
    EXPECT_EQ(text->color(), (engine::Color{1, 0, 0, 0.5f}));
    EXPECT_EQ(text->alignment(), engine::TextAnchor::MiddleCenter);
    EXPECT_EQ(text->fontName(), "Arial");
    EXPECT_FALSE(text->supportRichText());
    EXPECT_EQ(text->canvas(), canvas);

    auto* image = root->FindChild("pic")->GetComponent<engine::Image>();
    EXPECT_EQ(image->spriteAssetName(), "ui_dl_bg_01");
    EXPECT_FLOAT_EQ(image->color().g, 1.0f);
    // The last two digits of the colour are the alpha: hexadecimal 80 is 128, divided by 255.
    EXPECT_NEAR(image->color().a, 128 / 255.0f, 1e-6);
    EXPECT_EQ(image->materialName(), "Gray");
    // The layout asks for 2, and the amount is limited to 1.
    EXPECT_EQ(image->fillAmount(), 1.0f);

    auto* raw = root->FindChild("raw")->GetComponent<engine::RawImage>();
    EXPECT_EQ(raw->textureName(), "rt");
    EXPECT_EQ(raw->uvRect(), (engine::Rect{0, 0, 0.5f, 0.5f}));

    EXPECT_FALSE(root->FindChild("btn")->GetComponent<engine::Button>()->interactable);
    EXPECT_FLOAT_EQ(root->FindChild("bar")->GetComponent<engine::Slider>()->value(), 0.25f);
}

// Tries a colour with two numbers, an alignment out of range and a word where a size belongs. All
// three must arrive as std::runtime_error. The JSON library's own type errors do not derive from
// that class, so they have to be converted on the way.
TEST_F(UiComponentsTest, BadFieldValuesNameTheLayout) {
    for (const char* fields : {R"({"color": [1, 2]})", R"({"alignment": 9})", R"({"fontSize": "big"})"}) {
        SCOPED_TRACE(fields);
        nlohmann::json layout = {
            {"name", "t"}, {"components", {{{"type", "Text"}, {"fields", nlohmann::json::parse(fields)}}}}};
        EXPECT_THROW(engine::SceneFile::Instantiate(layout, nullptr, "bad layout"), std::runtime_error);
    }
}

// Each obstacle is removed before the next is set, so every refusal has a single cause: not
// interactable, inactive object, disabled component.
TEST_F(UiComponentsTest, ButtonClicksOnlyWhenItCanBePressed) {
    engine::GameObject* go = engine::GameObject::Create("button");
    auto* button = go->AddComponent<engine::Button>();
    int clicks = 0;
    int id = button->onClick.AddListener([&] { ++clicks; });
    EXPECT_TRUE(button->Click());
    button->interactable = false;
    EXPECT_FALSE(button->Click());
    button->interactable = true;
    go->SetActive(false);
    EXPECT_FALSE(button->Click());
    go->SetActive(true);
    button->SetEnabled(false);
    EXPECT_FALSE(button->Click());
    button->SetEnabled(true);
    button->onClick.RemoveListener(id);
    // Click() reports whether the button could be pressed, not whether anyone listened. It returns
    // true here although the listener is gone, and the counter stays at 1.
    EXPECT_TRUE(button->Click());
    EXPECT_EQ(clicks, 1);
}

TEST_F(UiComponentsTest, ListenerRemovedDuringAClickIsNotCalled) {
    engine::UiEvent<> event;
    std::vector<int> calls;
    int second = 0;
    event.AddListener([&] {
        // In the first round this listener removes the second before its turn and adds one that
        // must wait for the next round, leaving just 1. In the second round it runs again, removes
        // an id that is already gone, and adds another late listener; the one from the first round
        // now runs, which makes 1, 1, 3.
        calls.push_back(1);
        event.RemoveListener(second);
        event.AddListener([&] { calls.push_back(3); });
    });
    // The first listener captured this variable by reference, so it sees the id assigned here.
    second = event.AddListener([&] { calls.push_back(2); });
    event.Invoke();
    EXPECT_EQ(calls, std::vector<int>{1});
    event.Invoke();
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 3}));
}

TEST_F(UiComponentsTest, TextAndSliderChangeRules) {
    engine::GameObject* go = engine::GameObject::Create("text");
    auto* text = go->AddComponent<engine::Text>();
    text->SetText("a");
    EXPECT_EQ(text->verticesDirtyCount(), 1);
    EXPECT_EQ(text->layoutDirtyCount(), 1);
    // Setting the same text again must not cause a rebuild, so the counts stay at 1.
    text->SetText("a");
    EXPECT_EQ(text->verticesDirtyCount(), 1);
    text->SetText("");
    EXPECT_EQ(text->text(), "");
    EXPECT_EQ(text->verticesDirtyCount(), 2);
    // Emptying the text marks the vertices dirty, but not the layout. Code that waits for a layout
    // pass after clearing a text would wait in vain.
    EXPECT_EQ(text->layoutDirtyCount(), 1);

    auto* slider = go->AddComponent<engine::Slider>();
    std::vector<float> heard;
    slider->onValueChanged.AddListener([&](float v) { heard.push_back(v); });
    slider->SetValue(1.5f);
    slider->SetValue(1.0f);
    slider->SetValue(-2.0f);
    // 1.5 is limited to 1 and reported. Setting 1 then changes nothing and is silent. -2 is
    // limited to 0 and reported. Listeners hear the limited value, not the one passed in.
    EXPECT_EQ(heard, (std::vector<float>{1.0f, 0.0f}));
}

}  // namespace
