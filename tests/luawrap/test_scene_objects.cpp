#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/ScriptHost.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "lua/wrap/Wrappers.h"
#include "support/EngineFixture.h"

using namespace moonport;
using moonport::test::EngineTest;

namespace {

class Probe : public engine::Component {
  public:
    const char* TypeName() const override { return "Probe"; }
    int level = 0;
};

class SceneObjectsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::ComponentTypes::Register("Probe", [](engine::GameObject* go, const nlohmann::json& fields) {
            auto* probe = go->AddComponent<Probe>();
            engine::ReadField(fields, "level", probe->level);
            return probe;
        });
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
        LuaManager::CreateEnvironment();
        LuaManager::isLoad = true;
    }
    void TearDown() override {
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = nullptr;
        EngineTest::TearDown();
    }
    std::string Run(const std::string& code) {
        auto results =
            LuaManager::DoString("local ok, r = pcall(function() " + code +
                                 " end)\n"
                                 "if ok then return tostring(r) else return 'error: ' .. tostring(r) end");
        return results.at(0).AsString();
    }
};

}  // namespace

TEST_F(SceneObjectsTest, HierarchyFindAndTransforms) {
    auto* root = engine::GameObject::Create("UIRoot");
    auto* canvas = engine::GameObject::Create("RootCanvas", root);
    engine::GameObject::Create("ShowArea", canvas);
    EXPECT_EQ(Run("return GameObject.Find('UIRoot/RootCanvas/ShowArea').name"), "ShowArea");
    EXPECT_EQ(Run("return GameObject.Find('ShowArea').parent.name"), "RootCanvas");
    EXPECT_EQ(Run("return GameObject.Find('Nope')"), "nil");
    EXPECT_EQ(Run("local r = GameObject.Find('UIRoot'); return r.childCount .. r:GetChild(0).name .. "
                  "r:FindChild('RootCanvas/ShowArea').name .. tostring(r:GetChild(5))"),
              "1RootCanvasShowAreanil");
    EXPECT_EQ(Run("return GameObject.Find('UIRoot') == GameObject.Find('RootCanvas').parent"), "true");

    // Transform: world and local values, parents, children and the layout fields.
    EXPECT_EQ(Run("local t = GameObject.Find('UIRoot').transform\n"
                  "t.position = Vector3.New(10, 0, 0)\n"
                  "local c = t:Find('RootCanvas')\n"
                  "c.localPosition = Vector3.New(1, 2, 3)\n"
                  "return tostring(c.position) .. ' ' .. c.parent.name .. ' ' .. t.childCount"),
              "(11.00, 2.00, 3.00) UIRoot 1");
    EXPECT_EQ(canvas->transform().position(), (engine::Vector3{11, 2, 3}));
    EXPECT_EQ(Run("local t = GameObject.Find('RootCanvas').transform\n"
                  "t.localEulerAngles = Vector3.New(0, 90, 0)\n"
                  "return math.floor(t.localEulerAngles.y + 0.5)"),
              "90");
    EXPECT_EQ(Run("local t = GameObject.Find('ShowArea').transform\n"
                  "t.sizeDelta = Vector2.New(300, 200); t.pivot = Vector2.New(0, 1)\n"
                  "t.anchoredPosition = Vector2.New(5, -5)\n"
                  "return tostring(t.sizeDelta) .. tostring(t.anchoredPosition)"),
              "(300.00, 200.00)(5.00, -5.00)");
    EXPECT_EQ(Run("local a = GameObject.New('A'); local b = GameObject.New('B', a)\n"
                  "b.transform:SetParent(nil); local n1 = a.childCount\n"
                  "b:SetParent(a.transform, false); return n1 .. a.childCount .. b.transform.parent.name"),
              "01A");
    EXPECT_EQ(Run("local g = GameObject.New('Flag'); g:SetActive(false); return tostring(g.activeSelf) .. "
                  "tostring(g.activeInHierarchy) .. tostring(GameObject.Find('Flag'))"),
              "falsefalsenil");
    EXPECT_EQ(Run("GameObject.Find('UIRoot').transform.name = 7"),
              "error: invalid value for Transform.name!");
}

TEST_F(SceneObjectsTest, ComponentsByTypeNameAndAddedThroughTheFactories) {
    auto* go = engine::GameObject::Create("Holder");
    go->AddComponent<Probe>()->level = 3;
    auto* child = engine::GameObject::Create("Child", go);
    child->AddComponent<Probe>()->level = 4;
    EXPECT_EQ(Run("local p = GameObject.Find('Holder'):GetComponent('Probe')\n"
                  "return p.typeName .. p.gameObject.name .. p.transform.name .. tostring(p.enabled)"),
              "ProbeHolderHoldertrue");
    EXPECT_EQ(Run("return GameObject.Find('Holder'):GetComponent('Component').name"), "Holder");
    EXPECT_EQ(Run("return GameObject.Find('Holder'):GetComponent('Missing')"), "nil");
    EXPECT_EQ(Run("return #GameObject.Find('Holder'):GetComponentsInChildren('Probe')"), "2");
    EXPECT_EQ(Run("local g = GameObject.Find('Child'); g:SetActive(false)\n"
                  "return #GameObject.Find('Holder'):GetComponentsInChildren('Probe') .. "
                  "#GameObject.Find('Holder'):GetComponentsInChildren('Probe', true)"),
              "12");
    EXPECT_EQ(Run("local p = GameObject.Find('Holder'):AddComponent('Probe'); p.enabled = false\n"
                  "return #GameObject.Find('Holder'):GetComponents('Probe') .. tostring(p.enabled)"),
              "2false");
    EXPECT_FALSE(go->GetComponents<Probe>().back()->enabled());
    EXPECT_EQ(Run("GameObject.Find('Holder'):AddComponent('Nothing')"),
              "error: GameObject.AddComponent: unknown component type 'Nothing'");
}

TEST_F(SceneObjectsTest, DestroyedObjectsRaiseInsteadOfDangling) {
    auto* go = engine::GameObject::Create("Doomed");
    go->AddComponent<Probe>();
    LuaManager::DoString(
        "g = GameObject.Find('Doomed'); t = g.transform; p = g:GetComponent('Probe')\n"
        "GameObject.Destroy(g)");
    EXPECT_EQ(Run("return g.name"), "Doomed") << "destroyed at the end of the frame";
    Frame();
    EXPECT_EQ(Run("return g.name"), "error: attempt to use a destroyed GameObject");
    EXPECT_EQ(Run("return t.position"), "error: attempt to use a destroyed Transform");
    EXPECT_EQ(Run("return p.enabled"), "error: attempt to use a destroyed Component");
    EXPECT_EQ(Run("return tostring(t)"), "Transform: destroyed");

    // A component destroyed while its object lives on.
    auto* keep = engine::GameObject::Create("Keeper");
    keep->AddComponent<Probe>();
    LuaManager::DoString("k = GameObject.Find('Keeper'); kp = k:GetComponent('Probe')");
    auto holder = keep->GetComponent<Probe>()->shared_from_this();
    LuaManager::DoString("GameObject.DestroyImmediate(kp)");
    EXPECT_EQ(Run("return kp.enabled"), "error: attempt to use a destroyed Component");
    EXPECT_EQ(Run("return k.name"), "Keeper");
}

TEST_F(SceneObjectsTest, TemplatesInstantiateUnderAParent) {
    auto layout = engine::GameObjectTemplate::Parse(
        R"({"name": "Cell", "components": [{"type": "Probe", "fields": {"level": 7}}],
            "children": [{"name": "Label"}]})",
        "Cell");
    lua::bind::PushObject(LuaManager::luaEnv->Raw(), std::static_pointer_cast<engine::Asset>(layout));
    lua_setglobal(LuaManager::luaEnv->Raw(), "cellTemplate");
    engine::GameObject::Create("List");
    EXPECT_EQ(Run("local c = GameObject.Instantiate(cellTemplate, GameObject.Find('List').transform)\n"
                  "return c.name .. c.parent.name .. c:FindChild('Label').name .. c.childCount"),
              "CellListLabel1");
    EXPECT_EQ(engine::GameObject::Find("List/Cell")->GetComponent<Probe>()->level, 7);
    EXPECT_EQ(Run("GameObject.Instantiate(GameObject.Find('List'))"),
              "error: invalid arguments to GameObject.Instantiate!");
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
    host->CallFunction("Game.OnPick", {go, std::int64_t{2}});
    host->DispatchNotify({std::string("GAME_ClickAnimation_Up"), static_cast<engine::GameObject*>(nullptr)});
    EXPECT_EQ(Run("return table.concat(seen, ',')"),
              "GAME_ClickAnimation_Down:Button,Button2,GAME_ClickAnimation_Up:nil");
}

TEST_F(SceneObjectsTest, ValueTypesHaveArithmetic) {
    EXPECT_EQ(Run("local v = Vector3.New(1, 2, 3) + Vector3.one * 2 - Vector3.New(0, 0, 1) / 1\n"
                  "return tostring(v) .. tostring(-Vector3.up) .. tostring(2 * Vector3.right)"),
              "(3.00, 4.00, 4.00)(-0.00, -1.00, -0.00)(2.00, 0.00, 0.00)");
    EXPECT_EQ(Run("return Vector3.New(1, 2, 3) == Vector3.New(1, 2, 3), Vector3.zero == Vector3.one"),
              "true");
    EXPECT_EQ(Run("return Vector3.Distance(Vector3.zero, Vector3.New(3, 4, 0)) .. ' ' .. "
                  "Vector3.Dot(Vector3.right, Vector3.up) .. ' ' .. Vector3.New(0, 3, 4).magnitude"),
              "5.0 0.0 5.0");
    EXPECT_EQ(Run("local v = Vector3.New(0, 0, 2); v:Normalize(); v.x = 9; return tostring(v)"),
              "(9.00, 0.00, 1.00)");
    EXPECT_EQ(Run("return tostring(Vector3.Lerp(Vector3.zero, Vector3.New(10, 0, 0), 0.25))"),
              "(2.50, 0.00, 0.00)");
    EXPECT_EQ(Run("return tostring(Vector2.New(1, 2) * 2 + Vector2.one) .. Vector2.Distance(Vector2.zero, "
                  "Vector2.New(3, 4))"),
              "(3.00, 5.00)5.0");
    EXPECT_EQ(
        Run("return tostring(Color.New(1, 0.5, 0) * 0.5) .. tostring(Color.white == Color.New(1, 1, 1, 1))"),
        "RGBA(0.50, 0.25, 0.00, 0.50)true");
    EXPECT_EQ(Run("local v = Quaternion.Euler(0, 90, 0) * Vector3.forward\n"
                  "return string.format('%.2f %.2f', v.x, v.z)"),
              "1.00 0.00");
    EXPECT_EQ(Run("local q = Quaternion.Euler(0, 45, 0) * Quaternion.Euler(0, 45, 0)\n"
                  "return math.floor(q.eulerAngles.y + 0.5)"),
              "90");
    EXPECT_EQ(Run("return Vector3.New(1, 2, 3) + 1"), "error: invalid arguments to Vector3.__add!");
    EXPECT_EQ(Run("local v = Vector3.New(); v.x = 'a'"), "error: invalid value for Vector3.x!");
}
