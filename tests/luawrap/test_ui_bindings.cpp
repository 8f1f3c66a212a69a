// The interface classes as scripts see them: texts, buttons pressed by a tap, scroll views,
// drop-downs, the text and image extensions and the utilities, over a real Lua state.
#include <gtest/gtest.h>

#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"
#include "support/ScriptFixture.h"
#include "ui/InstallUi.h"

using namespace moonport;

namespace {

// Builds a canvas with a text, a button and a drop-down for each test. The chunks find them by
// path, and a raised error comes back as "error: ..." text, so an unexpected one fails the
// comparison.
class UiBindingsTest : public test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallUi();
        test::ResetUi();
        app().SetScreenSize(800, 600);
        // The pointer starts far outside the 800x600 screen, so it rests on no control before a
        // test taps.
        engine::Input::SetMousePosition({-1000, -1000});
        test::StartScripts();
        // The JSON library reads a braced list of pairs that start with a string as an object and
        // other lists as arrays. The extra braces around a single component therefore keep
        // "components" an array.
        nlohmann::json layout = {
            {"name", "Canvas"},
            {"components", {{{"type", "Canvas"}}}},
            {"children",
             {{{"name", "title"},
               {"sizeDelta", {400, 60}},
               {"anchoredPosition", {0, 200}},
               {"components", {{{"type", "TextEx"}, {"fields", {{"text", "标题 Title"}}}}}}},
              {{"name", "ok"},
               {"sizeDelta", {200, 80}},
               {"components", {{{"type", "ImageEx"}}, {{"type", "Button"}}}}},
              {{"name", "pick"},
               {"sizeDelta", {200, 40}},
               {"anchoredPosition", {0, -200}},
               {"components", {{{"type", "Image"}}, {{"type", "Dropdown"}}}}}}}};
        engine::SceneFile::Instantiate(layout, nullptr, "bindings");
        Frame();
    }
    void TearDown() override {
        test::StopScripts();
        test::ResetUi();
        EngineTest::TearDown();
    }
    std::string Run(const std::string& code) { return test::RunScript(code); }
};

TEST_F(UiBindingsTest, ScriptsDriveTextButtonsAndDropDowns) {
    // The layout sets only the text, so 14 is the default font size.
    EXPECT_EQ(Run("local t = GameObject.Find('Canvas/title'):GetComponent('TextEx') "
                  "t.m_characterSpacing = 2 return t.text .. '|' .. t.fontSize"),
              "标题 Title|14");
    // The object carries a TextEx, and a lookup for the base name 'Text' must find it too.
    EXPECT_EQ(
        Run("local t = GameObject.Find('Canvas/title'):GetComponent('Text') return t.preferredWidth > 40"),
        "true");
    // clicks is a global because the count is read by a later chunk, where a local would be gone.
    EXPECT_EQ(Run("clicks = 0 "
                  "GameObject.Find('Canvas/ok'):GetComponent('Button'):AddListener(function() clicks = "
                  "clicks + 1 end) "
                  "return 'ok'"),
              "ok");
    test::PointerDriver pointer{[this] { Frame(); }};
    // This is the middle of the screen, where 'ok' lies because the layout gives it no offset. The
    // other two controls sit 200 units above and below.
    pointer.Tap({400, 300});
    EXPECT_EQ(Run("return clicks"), "1");
    // Option indexes start at 0, so value 1 selects the second of the two options.
    EXPECT_EQ(Run("local d = GameObject.Find('Canvas/pick'):GetComponent('Dropdown') "
                  "Utility.AddOption(d, 'one') Utility.AddOption(d, '二') d.value = 1 "
                  "return d.optionCount .. d:GetOptionText(d.value)"),
              "2二");
    // The sizes go in as integers and are read back as floats, hence "120.0".
    EXPECT_EQ(Run("Utility.SetSizeDelta(GameObject.Find('Canvas/ok'), 120, 30) "
                  "return GameObject.Find('Canvas/ok').transform.sizeDelta.x"),
              "120.0");
    EXPECT_EQ(Run("Utility.ChangeLayer(GameObject.Find('Canvas'), 'Nope')"),
              "error: Failed to change the layer to 'Nope': there is no such layer");
    EXPECT_EQ(Run("return Utility.GetTextWidth(GameObject.Find('Canvas/title'):GetComponent('Text'))"),
              "error: invalid arguments to Utility.GetTextWidth!");
    // Only the absence of an error is checked, for turning the graying on and off and for
    // unloading.
    EXPECT_EQ(Run("local i = GameObject.Find('Canvas/ok'):GetComponent('ImageEx') i:SetGraying(true, true) "
                  "i:SetGraying(false, true) i:Unload() return 'done'"),
              "done");
}

}  // namespace
