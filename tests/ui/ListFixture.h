// A screen canvas (1600 x 900, one unit a pixel) for the interface component tests, with the
// component types installed, the pointer driver and the layouts the list tests build.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"
#include "ui/components/InstallUiComponents.h"

namespace moonport::test {

class UiComponentTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        InstallUiComponents();
        ResetUi();
        app().SetScreenSize(1600, 900);
        engine::Input::SetMousePosition({-10000, -10000});
    }
    void TearDown() override {
        ResetUi();
        EngineTest::TearDown();
    }
    // Builds `children` under a screen canvas and runs one frame.
    engine::GameObject* Canvas(nlohmann::json children) {
        nlohmann::json layout = {
            {"name", "Canvas"}, {"components", {{{"type", "Canvas"}}}}, {"children", std::move(children)}};
        engine::GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "test");
        Frame();
        return root;
    }
    PointerDriver pointer_{[this] { Frame(); }};
};

// A scroll view of `size` centred on the screen with a content and one list component; the
// content holds `cells` (templates).
inline nlohmann::json ScrollView(const char* name, engine::Vector2 size, nlohmann::json list,
                                 nlohmann::json cells, bool vertical = true) {
    return {{"name", name},
            {"sizeDelta", {size.x, size.y}},
            {"components",
             {{{"type", "Image"}},
              {{"type", "RectMask2D"}},
              {{"type", "ScrollRect"},
               {"fields", {{"horizontal", !vertical}, {"vertical", vertical}, {"content", "content"}}}},
              std::move(list)}},
            {"children",
             {{{"name", "content"},
               {"anchorMin", {0, 1}},
               {"anchorMax", {0, 1}},
               {"pivot", {0, 1}},
               {"sizeDelta", {size.x, size.y}},
               {"children", std::move(cells)}}}}};
}

inline nlohmann::json Cell(const char* name, engine::Vector2 size,
                           nlohmann::json extra = nlohmann::json::array(),
                           nlohmann::json children = nlohmann::json::array()) {
    nlohmann::json components = {{{"type", "Image"}}};
    for (auto& c : extra) {
        components.push_back(c);
    }
    return {{"name", name},
            {"active", false},
            {"anchorMin", {0, 1}},
            {"anchorMax", {0, 1}},
            {"sizeDelta", {size.x, size.y}},
            {"components", components},
            {"children", std::move(children)}};
}

}  // namespace moonport::test
