/*
 * Checks how engine objects cross into Lua and back, using a small component whose level shows
 * whether data was carried along. One test instantiates a parsed template and then a live object
 * from a script, and reads the copies from C++. The other sends objects the opposite way, from the
 * script host into Lua functions that note what they received. The fixture registers the component
 * type before any layout is parsed and stops the scripts before the engine is torn down.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/ScriptHost.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "luawrap/Wrappers.h"
#include "support/EngineFixture.h"
#include "support/ScriptFixture.h"

using namespace moonport;
using moonport::test::EngineTest;

namespace {

class Probe : public engine::Component {
  public:
    const char* TypeName() const override { return "Probe"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override {
        // The copy is attached to the new owner first and then takes over the level; without that
        // line a clone would start at 0.
        auto* copy = owner.AddComponent<Probe>();
        copy->level = level;
        return copy;
    }
    int level = 0;
};

class SceneObjectsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Layouts name components by text, so this factory is what turns "type": "Probe" into a
        // component and fills its level from the fields.
        engine::ComponentTypes::Register("Probe", [](engine::GameObject* go, const nlohmann::json& fields) {
            auto* probe = go->AddComponent<Probe>();
            engine::ReadField(fields, "level", probe->level);
            return probe;
        });
        test::StartScripts();
    }
    void TearDown() override {
        test::StopScripts();
        EngineTest::TearDown();
    }
    std::string Run(const std::string& code) { return test::RunScript(code); }
};

}  // namespace

TEST_F(SceneObjectsTest, TemplatesInstantiateUnderAParent) {
    auto layout = engine::GameObjectTemplate::Parse(
        R"({"name": "Cell", "components": [{"type": "Probe", "fields": {"level": 7}}],
            "children": [{"name": "Label"}]})",
        "Cell");
    // The global holds the layout as a plain Asset, and Instantiate must still recognise it as a
    // template.
    LuaManager::luaEnv->SetGlobal("cellTemplate",
                                  lua::bind::ObjectValue(std::static_pointer_cast<engine::Asset>(layout)));
    engine::GameObject::Create("List");
    // The result joins the name Cell, the parent List, the child Label and the child count 1.
    EXPECT_EQ(Run("local c = GameObject.Instantiate(cellTemplate, GameObject.Find('List').transform)\n"
                  "return c.name .. c.parent.name .. c:FindChild('Label').name .. c.childCount"),
              "CellListLabel1");
    auto* probe = engine::GameObject::Find("List/Cell")->GetComponent<Probe>();
    EXPECT_EQ(probe->level, 7);
    // A live object is copied as it is now, with what is below it.
    probe->level = 9;
    // The text is built before the rename. The new name then lets the C++ lookup below tell the
    // copy from the original List.
    EXPECT_EQ(Run("local copy = GameObject.Instantiate(GameObject.Find('List'))\n"
                  "local text = copy.name .. copy.childCount .. copy:FindChild('Cell/Label').name\n"
                  "copy.name = 'Copy'\n"
                  "return text"),
              "List1Label");
    // The 9 was set on the live component after parsing, so a copy made from the template would
    // show 7 here.
    EXPECT_EQ(engine::GameObject::Find("Copy/Cell")->GetComponent<Probe>()->level, 9);
    EXPECT_EQ(Run("GameObject.Instantiate(42)"), "error: invalid arguments to GameObject.Instantiate!");
}

TEST_F(SceneObjectsTest, SceneObjectsReachScriptsInCallsAndNotifications) {
    auto* go = engine::GameObject::Create("Button");
    LuaManager::DoString(
        "seen = {}\n"
        "function GDispatchNotify(name, obj) seen[#seen + 1] = name .. ':' .. tostring(obj and obj.name) "
        "end\n"
        "Game = {}\n"
        "function Game.OnPick(obj, n) seen[#seen + 1] = obj.transform.name .. n end");
    auto* host = engine::ScriptHost::Current();
    ASSERT_NE(host, nullptr);
    host->DispatchNotify({std::string("GAME_ClickAnimation_Down"), go});
    // The dotted name reaches a function inside the global table Game. The object arrives usable
    // and the integer prints without a fraction, giving "Button2".
    host->CallFunction("Game.OnPick", {go, std::int64_t{2}});
    // The cast makes this a null of object type. It reaches the script as nil, so "obj and
    // obj.name" yields nil instead of raising an error.
    host->DispatchNotify({std::string("GAME_ClickAnimation_Up"), static_cast<engine::GameObject*>(nullptr)});
    EXPECT_EQ(Run("return table.concat(seen, ',')"),
              "GAME_ClickAnimation_Down:Button,Button2,GAME_ClickAnimation_Up:nil");
}
