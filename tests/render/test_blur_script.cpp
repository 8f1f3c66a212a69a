// BlurImg as scripts see it: the static switch read and written on the class table, ShowBlur on
// a component found on a scene object, blurObj kept as the object it was given.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "lua/wrap/Wrappers.h"
#include "render/DualBlur.h"
#include "render/InstallRender.h"
#include "support/EngineFixture.h"

using namespace moonport;

namespace {

class BlurScriptTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallRender();
        BlurImg::canShot = false;
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
        LuaManager::CreateEnvironment();
        LuaManager::isLoad = true;
    }
    void TearDown() override {
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = nullptr;
        BlurImg::canShot = false;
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

TEST_F(BlurScriptTest, SwitchAndComponentFromScripts) {
    engine::GameObject::Create("UIRoot");
    EXPECT_EQ(Run("return BlurImg.canShot"), "false");
    EXPECT_EQ(Run("local b = GameObject.Find('UIRoot'):AddComponent('BlurImg'); b:ShowBlur(true, false); "
                  "return BlurImg.canShot"),
              "true");
    EXPECT_TRUE(BlurImg::canShot);
    EXPECT_EQ(Run("BlurImg.canShot = false; return BlurImg.canShot"), "false");
    EXPECT_FALSE(BlurImg::canShot);
    EXPECT_EQ(
        Run("local b = GameObject.Find('UIRoot'):GetComponent('BlurImg'); "
            "b.blurObj = GameObject.New('Backdrop'); return b.blurObj.name .. ' ' .. b.gameObject.name"),
        "Backdrop UIRoot");
    EXPECT_EQ(Run("GameObject.Find('UIRoot'):GetComponent('BlurImg'):ShowBlur(1)"),
              "error: invalid arguments to BlurImg.ShowBlur!");
}
