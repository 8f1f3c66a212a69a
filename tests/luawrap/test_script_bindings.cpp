#include <gtest/gtest.h>

#include <filesystem>
#include "assets/Assets.h"
#include "boot/GameInit.h"
#include "engine/content/BundleFile.h"
#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "lua/wrap/Wrappers.h"
#include "net/GameServer.h"
#include "net/NetManager.h"
#include "support/EngineFixture.h"
#include "ui/Localization.h"
#include "util/DebugUtil.h"
#include "util/TimingHelpers.h"

using namespace moonport;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

class ScriptBindingTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        app().SetPlatform(engine::Platform::Android);
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
        LuaManager::CreateEnvironment();
        init_ = engine::GameObject::Create("GameInit")->AddComponent<GameInit>();
        init_->SetEnabled(false);  // the record is published on creation; no start-up here
    }
    void TearDown() override {
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = nullptr;
        EngineTest::TearDown();
    }
    // Runs a chunk; returns its first result as text ("error: <message>" when it raised).
    std::string Run(const std::string& code) {
        auto results =
            LuaManager::DoString("local ok, r = pcall(function() " + code +
                                 " end)\n"
                                 "if ok then return tostring(r) else return 'error: ' .. tostring(r) end");
        return results.at(0).AsString();
    }
    GameInit* init_ = nullptr;
};

}  // namespace

TEST_F(ScriptBindingTest, ConfigFieldsReadWriteAndDerivedValuesAreReadOnly) {
    init_->config.resServerUrl = "http://cdn/";
    EXPECT_EQ(Run("return EnvConfig.Instance.cdnUrl"), "http://cdn/Android/");
    EXPECT_EQ(Run("return EnvConfig.Instance.isNoSDK"), "true");
    EXPECT_EQ(Run("EnvConfig.Instance.channel = 'store'; return EnvConfig.Instance.isNoSDK"), "false");
    EXPECT_EQ(init_->config.channel, "store");
    EXPECT_EQ(Run("EnvConfig.Instance.package = 42; return EnvConfig.Instance.package"), "42");
    EXPECT_NE(Run("EnvConfig.Instance.cdnUrl = 'x'").find("error: "), std::string::npos);
    EXPECT_NE(Run("EnvConfig.Instance.cdnUrl = 'x'").find("cdnUrl"), std::string::npos);
    EXPECT_EQ(Run("return EnvConfig.Instance.enableHDR"), "nil") << "hidden from scripts";
    EXPECT_EQ(Run("return PlatformUtility.IsAndroid"), "true");
    EXPECT_EQ(Run("return PlatformUtility.PlatformName"), "Android");
    EXPECT_NE(Run("PlatformUtility.IsAndroid = false").find("error: "), std::string::npos);
}

TEST_F(ScriptBindingTest, DestroyedConfigRaisesAScriptError) {
    LuaManager::DoString("held = EnvConfig.Instance");
    engine::DestroyImmediate(init_->gameObject());
    std::string r = Run("return held.channel");
    EXPECT_EQ(r.rfind("error: ", 0), 0u) << r;
    EXPECT_NE(r.find("destroyed"), std::string::npos) << r;
    EXPECT_EQ(Run("return EnvConfig.Instance"), "nil");
}

TEST_F(ScriptBindingTest, OverloadsAndShellErrorsReachTheScript) {
    DebugUtil::SetDebugProvider([] { return true; });
    EXPECT_EQ(Run("DebugUtil.Start('k'); return DebugUtil.Stop('k', 0, 'info')"), "0");
    EXPECT_EQ(Run("DebugUtil.Start('k'); return DebugUtil.Stop('k')"), "0");
    EXPECT_EQ(Run("return DebugUtil.Stop({})"), "error: invalid arguments to DebugUtil.Stop!");
    EXPECT_EQ(Run("return DebugUtil.Stop('a', 1, 2, 3)"), "error: invalid arguments to DebugUtil.Stop!");
    DebugUtil::SetDebugProvider(nullptr);
    std::string r = Run("LuaManager.luaEnv = nil");
    EXPECT_NE(r.find("LuaManager.luaEnv cannot be cleared"), std::string::npos) << r;
    EXPECT_EQ(Run("local e = LuaManager.luaEnv; LuaManager.luaEnv = e; return e ~= nil"), "true");
}

TEST_F(ScriptBindingTest, PoolsAndPauseCallbacksFromScripts) {
    // Static pools are keyed by the class of what is pushed; an empty pool builds with New(...).
    EXPECT_EQ(Run("Bullet = {}; Bullet.__index = Bullet\n"
                  "function Bullet.New(speed) return setmetatable({speed = speed}, Bullet) end\n"
                  "ObjectPool.Push(Bullet.New(1)); ObjectPool.Push(Bullet.New(2))\n"
                  "return ObjectPool.Pop(Bullet).speed .. ObjectPool.Pop(Bullet).speed .. "
                  "ObjectPool.Pop(Bullet, 9).speed"),
              "129");
    EXPECT_EQ(Run("local v = Vector3.New(1, 2, 3); ObjectPool.Push(v)\n"
                  "return tostring(ObjectPool.Pop(Vector3)) .. tostring(ObjectPool.Pop('Vector3', 4, 5, 6))"),
              "(1.00, 2.00, 3.00)(4.00, 5.00, 6.00)");
    EXPECT_EQ(Run("ObjectPool.Push('a'); ObjectPool.Remove('string'); return ObjectPool.Pop('string')"), "nil");
    EXPECT_EQ(Run("ObjectPool.Push(nil)"), "error: invalid arguments to ObjectPool.Push!");
    EXPECT_EQ(Run("local p = ObjectPool.New(); p:PushObj(5); p:PushObj(6); return p:PopObj()"), "5");

    auto* pause = engine::GameObject::Create("F")->AddComponent<FighterPause>();
    auto holder = pause->shared_from_this();
    lua::bind::PushObject(LuaManager::luaEnv->Raw(), std::static_pointer_cast<FighterPause>(holder));
    lua_setglobal(LuaManager::luaEnv->Raw(), "pause");
    LuaManager::DoString("calls = 0; pause.Continue = function() calls = calls + 1 end; pause:Pause(0.5)");
    Frames(3, 0.25);
    EXPECT_EQ(LuaManager::luaEnv->GetGlobal("calls").AsInteger(), 1);
    EXPECT_EQ(Run("return type(pause.Continue)"), "function");
}

TEST_F(ScriptBindingTest, ScriptsTalkToTheGameServerThroughTheNetworkManager) {
    GameServer server;
    server.Start("127.0.0.1", 0);
    auto* net = engine::GameObject::Create("GameManager")->AddComponent<NetManager>();
    ASSERT_EQ(NetManager::Instance, net);
    LuaManager::isLoad = true;
    LuaManager::DoString(
        "events = {}\n"
        "Network = {}\n"
        "function Network.OnConnect(id, body, err) events[#events + 1] = 'connect'; "
        "NetManager.Instance:SendMessage(1002, 'ping') end\n"
        "function Network.OnSocket(id, body, err) events[#events + 1] = id .. ':' .. tostring(body) end\n"
        "function Network.OnDisconnect(id, body, err) events[#events + 1] = 'disconnect ' .. err end\n"
        "NetManager.Instance:SendConnect('127.0.0.1', " +
        std::to_string(server.port()) + ")\n");
    auto count = [] { return LuaManager::DoString("return #events").at(0).AsInteger(); };
    ASSERT_TRUE(RunUntil([&] { return count() >= 2; }, kIoFrames));
    EXPECT_EQ(Run("return events[1] .. ',' .. events[2]"), "connect,1002:ping");
    EXPECT_EQ(Run("NetManager.Instance = nil; return NetManager.Instance"), "nil");
    NetManager::Instance = net;
    server.Stop();
    ASSERT_TRUE(RunUntil([&] { return count() >= 3; }, kIoFrames));
    EXPECT_EQ(Run("return events[3]"), "disconnect 2");
}

TEST_F(ScriptBindingTest, LocalizationFromScripts) {
    Localization::Reset();
    LuaManager::DoString(
        "Localization.loadFunction = function(name) if name == 'lang' then "
        "return '901=Checking {0} files\\n' end end");
    EXPECT_EQ(Run("Localization.SetLanguage('lang'); return Localization.Format('901', 3)"),
              "Checking 3 files");
    EXPECT_EQ(Run("return Localization.Get('missing')"), "missing");
    EXPECT_EQ(Run("return Localization.Get(5)"), "error: invalid arguments to Localization.Get!");
    Localization::Reset();
}

TEST_F(ScriptBindingTest, ScriptsLoadBundlesAndAssetsThroughTheAssetManager) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("moonport-wrap-assets-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "assets/ui");
    engine::BundleWriter writer;
    writer.Add("Hello.txt", "TextAsset", engine::ToBytes("hello from a bundle"));
    writer.WriteFile(dir / "assets/ui/texts.bndlpak");
    Assets::basePath = dir.string() + "/";
    Assets::updatePath = (dir / "update").string() + "/";
    Assets::Initialize();

    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/texts', 'AssetBundle')\n"
                  "local a = Assets.LoadBundleAsset(b, 'assets/ui/Hello.txt', 'TextAsset')\n"
                  "return tostring(b.isDone) .. ' ' .. b.assetBundleName .. ' ' .. a.text"),
              "true assets/ui/texts.bndlpak hello from a bundle");
    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/texts', '')\n"
                  "b.assetBundleName = 'renamed'; return b.assetBundleName .. ' ' .. b.assetBundle.name"),
              "renamed texts.bndlpak");
    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/missing', '')\n"
                  "return tostring(b.isDone) .. ' ' .. tostring(#b.error > 0)"),
              "true true");
    EXPECT_NE(Run("local b = Assets.LoadBundle('assets/ui/texts', ''); b.isDone = false").find("read-only"),
              std::string::npos);
    EXPECT_EQ(Run("Assets.basePath = 'x/'; return Assets.basePath"), "x/");
    Assets::Reset();
    Assets::basePath.clear();
    Assets::updatePath.clear();
    fs::remove_all(dir);
}
