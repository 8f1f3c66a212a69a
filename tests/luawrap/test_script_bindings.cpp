/*
 * Drives the network, asset and localization classes from Lua and checks the generated API
 * reference. The fixture starts the scripts and creates a disabled GameInit, and each test then
 * runs short chunks and compares the returned text. The network test needs frames to pass, because
 * its answers arrive as events, while the asset test gets its results within a single chunk.
 * Static state such as the asset paths is put back at the end of a test, since it outlives the
 * fixture. The reference test uses neither the fixture nor a running script.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include "assets/Assets.h"
#include "boot/GameInit.h"
#include "engine/content/BundleFile.h"
#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "luawrap/ApiReference.h"
#include "luawrap/Wrappers.h"
#include "net/GameServer.h"
#include "net/NetManager.h"
#include "support/EngineFixture.h"
#include "support/ScriptFixture.h"
#include "ui/Localization.h"

using namespace moonport;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

class ScriptBindingTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        app().SetPlatform(engine::Platform::Android);
        test::StartScripts(false);
        init_ = engine::GameObject::Create("GameInit")->AddComponent<GameInit>();
        init_->SetEnabled(false);  // the record is published on creation; no start-up here
    }
    void TearDown() override {
        test::StopScripts();
        EngineTest::TearDown();
    }
    // Runs a chunk; returns its first result as text ("error: <message>" when it raised).
    std::string Run(const std::string& code) { return test::RunScript(code); }
    GameInit* init_ = nullptr;
};

}  // namespace

TEST_F(ScriptBindingTest, ScriptsTalkToTheGameServerThroughTheNetworkManager) {
    GameServer server;
    // Port 0 lets the system choose a free port, which server.port() then puts into the script.
    server.Start("127.0.0.1", 0);
    auto* net = engine::GameObject::Create("GameManager")->AddComponent<NetManager>();
    ASSERT_EQ(NetManager::Instance, net);
    LuaManager::isLoad = true;
    // OnConnect sends two packets, one with a body and one with nil. OnSocket notes short bodies
    // as text and those over 16 bytes by length, so "ping" stays readable and the empty body
    // becomes "1024 bytes".
    LuaManager::DoString(
        "events = {}\n"
        "Network = {}\n"
        "function Network.OnConnect(id, body, err) events[#events + 1] = 'connect'; "
        "NetManager.Instance:SendMessage(1002, 'ping'); NetManager.Instance:SendMessage(1002, nil) end\n"
        "function Network.OnSocket(id, body, err) events[#events + 1] = id .. ':' .. (#body > 16 and #body "
        ".. ' bytes' or body) end\n"
        "function Network.OnDisconnect(id, body, err) events[#events + 1] = 'disconnect ' .. err end\n"
        "NetManager.Instance:SendConnect('127.0.0.1', " +
        std::to_string(server.port()) + ")\n");
    auto count = [] { return LuaManager::DoString("return #events").at(0).AsInteger(); };
    // Three events are expected: the connect and the two answers. The count is read from Lua again
    // for each check, because the table grows while frames run.
    ASSERT_TRUE(RunUntil([&] { return count() >= 3; }, kIoFrames));
    EXPECT_EQ(Run("return table.concat(events, ',')"), "connect,1002:ping,1002:1024 bytes")
        << "a nil body is a header-only packet, read back as the format's empty body";
    EXPECT_EQ(Run("NetManager.Instance = nil; return NetManager.Instance"), "nil");
    // The script has just set the instance to nil, so it is put back before the disconnect is
    // tested.
    NetManager::Instance = net;
    server.Stop();
    ASSERT_TRUE(RunUntil([&] { return count() >= 4; }, kIoFrames));
    // Stopping the server reaches the script as a disconnect with error 2.
    EXPECT_EQ(Run("return events[4]"), "disconnect 2");
}

TEST_F(ScriptBindingTest, ScriptsLoadBundlesAndAssetsThroughTheAssetManager) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("moonport-wrap-assets-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "assets/ui");
    engine::BundleWriter writer;
    writer.Add("Hello.txt", "TextAsset", engine::ToBytes("hello from a bundle"));
    writer.Add("testlang.txt", "TextAsset", engine::ToBytes("901=Checking\n"));
    writer.WriteFile(dir / "assets/ui/texts.bndlpak");
    Assets::basePath = dir.string() + "/";
    // The test writes nothing under update, so the bundle has to be found through basePath.
    Assets::updatePath = (dir / "update").string() + "/";
    Assets::Initialize();

    // The script leaves out the extension, yet the bundle reports its name with .bndlpak. The
    // asset is asked for by its full path although the bundle stores it as plain "Hello.txt".
    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/texts', 'AssetBundle')\n"
                  "local a = Assets.LoadBundleAsset(b, 'assets/ui/Hello.txt', 'TextAsset')\n"
                  "return tostring(b.isDone) .. ' ' .. b.assetBundleName .. ' ' .. a.text"),
              "true assets/ui/texts.bndlpak hello from a bundle");
    // Writing assetBundleName changes only the load result; the bundle behind it keeps the name
    // texts.bndlpak.
    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/texts', '')\n"
                  "b.assetBundleName = 'renamed'; return b.assetBundleName .. ' ' .. b.assetBundle.name"),
              "renamed texts.bndlpak");
    {
        LogCapture log;
        // A missing bundle raises no Lua error. The result counts as done and carries an error
        // text, so a script has to look at b.error as well as b.isDone.
        EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/missing', '')\n"
                      "return tostring(b.isDone) .. ' ' .. tostring(#b.error > 0)"),
                  "true true");
        EXPECT_TRUE(log.Contains("missing.bndlpak", engine::LogLevel::Error));
    }
    EXPECT_NE(Run("local b = Assets.LoadBundle('assets/ui/texts', ''); b.isDone = false").find("read-only"),
              std::string::npos);
    // Localization.Load takes a text asset and installs it under the asset's name.
    Localization::Reset();
    // The language becomes "testlang", the asset name without .txt, and the line "901=Checking"
    // supplies the text for key 901.
    EXPECT_EQ(Run("local b = Assets.LoadBundle('assets/ui/texts', '')\n"
                  "local a = Assets.LoadBundleAsset(b, 'assets/ui/testlang.txt', 'TextAsset')\n"
                  "Localization.Load(a); return Localization.language .. ' ' .. Localization.Get('901')"),
              "testlang Checking");
    EXPECT_EQ(Run("Localization.Load('x')"), "error: invalid arguments to Localization.Load!");
    Localization::Reset();
    EXPECT_EQ(Run("Assets.basePath = 'x/'; return Assets.basePath"), "x/");
    Assets::Reset();
    // The script has overwritten basePath with 'x/', and both paths are static, so later tests
    // would inherit them.
    Assets::basePath.clear();
    Assets::updatePath.clear();
    fs::remove_all(dir);
}

namespace {

// A type no script class is installed for.
struct Unbound {};
struct Holder {};

}  // namespace

TEST(ApiReferenceTest, FailsWhenAMemberWouldShowACppType) {
    using D = lua::bind::Def<Holder>;
    // The class list below keeps a pointer to this object, not a copy.
    static const lua::bind::ClassInfo holder = D::Class(
        "Holder",
        {
            D::Method("Take", [](Holder&, Unbound*) {}),
            D::ReadOnly("value", [](const Holder&) { return std::vector<std::shared_ptr<Unbound>>{}; }),
            D::Method("Fine", [](Holder&, engine::Vector3) { return 1; }),
        });
    auto classes = ScriptClasses();
    // The list must pass without Holder first, so that the exception expected below can only come
    // from Holder.
    EXPECT_NO_THROW(LuaApiReference(classes));
    classes.push_back(&holder);
    try {
        LuaApiReference(classes);
        FAIL() << "the reference was generated";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // The message spells out the signature: a pointer or shared pointer gets a question mark,
        // and a vector gets braces around its element type.
        EXPECT_NE(message.find("Holder.Take: ((anonymous namespace)::Unbound?)"), std::string::npos)
            << message;
        EXPECT_NE(message.find("Holder.value: {(anonymous namespace)::Unbound?}"), std::string::npos)
            << message;
        // Vector3 and int both have a script form, so Fine must not be reported.
        EXPECT_EQ(message.find("Holder.Fine"), std::string::npos) << message;
    }
}
