// BlurImg as scripts see it: the static switch read and written on the class table, ShowBlur on
// a component found on a scene object, blurObj kept as the object it was given.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"
#include "render/DualBlur.h"
#include "render/InstallRender.h"
#include "support/EngineFixture.h"
#include "support/ScriptFixture.h"

using namespace moonport;

namespace {

class BlurScriptTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallRender();
        BlurImg::canShot = false;
        moonport::test::StartScripts();
    }
    void TearDown() override {
        moonport::test::StopScripts();
        BlurImg::canShot = false;
        EngineTest::TearDown();
    }
    std::string Run(const std::string& code) { return moonport::test::RunScript(code); }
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
