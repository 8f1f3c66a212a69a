#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "boot/AppFacade.h"
#include "boot/BootComponents.h"
#include "boot/GameInit.h"
#include "boot/GameManager.h"
#include "download/HashUtility.h"
#include "engine/content/Asset.h"
#include "engine/content/BundleFile.h"
#include "engine/content/SceneFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "lua/LuaManager.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

using namespace moonport;
using moonport::test::EngineTest;
using moonport::test::HttpTestServer;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

// Empty components that differ only in type, so GetComponent can tell which of the two facade
// hooks has run.
struct FakeVersionManager : engine::Component {};
struct FakeSdk : engine::Component {};

class StartUpTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        root_ = fs::temp_directory_path() / ("moonport-startup-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "package/Lua/Game");
        fs::create_directories(root_ / "data");
        std::ofstream(root_ / "package/Lua/Game/Game.lua") << "started = true\n";
        app().SetPackagePath(root_ / "package");
        app().SetDataPath(root_ / "data");
        Assets::basePath.clear();
        Assets::updatePath.clear();
        LuaManager::basePath = [] { return Assets::basePath; };
        AppFacade::Instance().Reset();
        auto& facade = AppFacade::Instance();
        // Both hooks go through AddManager, which puts the component on the facade's own object,
        // where the tests look for it.
        facade.addSdkBridge = [] { AppFacade::Instance().AddManager<FakeSdk>(); };
        facade.addVersionManager = [] { AppFacade::Instance().AddManager<FakeVersionManager>(); };
        // Must come before Boot, whose layout refers to the component by the type name "GameInit".
        RegisterBootComponents();
        // An empty object, so that no override left by another test changes the config under test.
        BootOverrides() = nlohmann::json::object();
    }
    void TearDown() override {
        LuaManager::Shutdown();
        auto& facade = AppFacade::Instance();
        // The hooks are static-lived through the facade singleton and would otherwise still be
        // installed for later tests.
        facade.addSdkBridge = nullptr;
        facade.addVersionManager = nullptr;
        Assets::basePath.clear();
        Assets::updatePath.clear();
        app().SetPlatform(engine::Platform::Android);
        EngineTest::TearDown();
        EnvConfig::Instance = nullptr;
        fs::remove_all(root_);
    }
    // Builds a one-object scene around the given text, which must be a complete JSON object
    // because it is pasted in as the config field. The returned component belongs to the scene
    // object, not to the caller.
    GameInit* Boot(const std::string& configJson) {
        auto layout = nlohmann::json::parse(
            R"({"name":"GameInit","components":[{"type":"GameInit","fields":{"config":)" + configJson +
            "}}]}");
        return engine::SceneFile::Instantiate(layout, nullptr, "test")->GetComponent<GameInit>();
    }

    fs::path root_;
};

}  // namespace

TEST_F(StartUpTest, AsksTheCenterServerAndStartsTheGamePhase) {
    LogCapture log;  // the package holds no manifests: their loads fail
    HttpTestServer center(root_);
    std::vector<std::pair<std::string, std::string>> posted;
    center.OnPost("/connector/client", [&](const HttpTestServer::FormFields& fields) {
        posted = fields;
        return std::string(R"({"cdn_url":"http:\/\/cdn\/x\/","is_ts":"0","openBugly":0})");
    });
    app().SetPlatform(engine::Platform::WindowsPlayer);
    std::ofstream(root_ / "package/sdkConfig.txt") << "channel=abc\n";
    GameInit* init =
        Boot(std::string(R"({"checkVersion":true,"enableVFS":true,"package":12,"centerServerUrl":")") +
             "http://127.0.0.1:" + std::to_string(center.port()) + R"("})");
    ASSERT_TRUE(RunUntil([&] { return init->startRoutine.valid() && init->startRoutine.isDone(); }, 500));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"func", "baseClientConfig"}, {"package", "12"}, {"v", "1.3.0"}};
    EXPECT_EQ(posted, expected);
    EXPECT_FALSE(init->config.checkVersion) << "desktop builds never check versions";
    EXPECT_FALSE(init->config.enableVFS);
    EXPECT_EQ(init->config.resServerUrl, "http://cdn/x/");
    EXPECT_FALSE(init->config.isOpenBugly);
    EXPECT_EQ(init->config.channel, "abc");
    EXPECT_EQ(EnvConfig::Instance, &init->config);
    auto* gm = AppFacade::Instance().AppGameManager();
    EXPECT_NE(gm->GetComponent<GameManager>(), nullptr);
    EXPECT_NE(gm->GetComponent<FakeSdk>(), nullptr) << "channel abc has an SDK";
    ASSERT_TRUE(RunUntil([] { return LuaManager::isLoad; }, 10));
    Frame();
    EXPECT_TRUE(LuaManager::luaEnv->GetGlobal("started").Truthy());
}

TEST_F(StartUpTest, AnUnreachableCenterServerIsLoggedAndStartUpGoesOn) {
    LogCapture log;
    // The test relies on nothing listening on this local port, so the request fails. No channel is
    // given either, which leaves the default "nosdk".
    GameInit* init = Boot(R"({"centerServerUrl":"http://127.0.0.1:9"})");
    ASSERT_TRUE(RunUntil([&] { return init->startRoutine.valid() && init->startRoutine.isDone(); }, 500));
    EXPECT_TRUE(log.Contains("Get Client Data Error!!!", engine::LogLevel::Error));
    EXPECT_NE(AppFacade::Instance().AppGameManager()->GetComponent<GameManager>(), nullptr);
    EXPECT_EQ(AppFacade::Instance().AppGameManager()->GetComponent<FakeSdk>(), nullptr)
        << "nosdk adds no bridge";
}

// The client configuration's answer and the channel file are capped: longer ones are refused as
// failed (logged), nothing of them applied, and start-up goes on.
TEST_F(StartUpTest, AnAnswerOrChannelFileOverTheCapIsRefused) {
    engine::BuildSettings::Set("update.control_file_max_bytes", "1024");
    HttpTestServer center(root_);
    center.OnPost("/connector/client", [](const HttpTestServer::FormFields&) {
        return std::string(R"({"cdn_url":"http:\/\/elsewhere\/"})") + std::string(4000, ' ');
    });
    app().SetPlatform(engine::Platform::WindowsPlayer);
    std::ofstream(root_ / "package/sdkConfig.txt") << "channel=abc\n" << std::string(2000, '#') << "\n";
    LogCapture log;
    GameInit* init = Boot(std::string(R"({"centerServerUrl":"http://127.0.0.1:)") +
                          std::to_string(center.port()) + R"(","resServerUrl":"http://cdn/"})");
    ASSERT_TRUE(RunUntil([&] { return init->startRoutine.valid() && init->startRoutine.isDone(); }, 500));
    EXPECT_TRUE(log.Contains("Get Client Data Error!!!", engine::LogLevel::Error));
    EXPECT_TRUE(log.Contains("more than the 1024 it may hold"));
    EXPECT_EQ(init->config.resServerUrl, "http://cdn/");
    EXPECT_EQ(init->config.channel, "nosdk");
    EXPECT_NE(AppFacade::Instance().AppGameManager()->GetComponent<GameManager>(), nullptr);
    engine::BuildSettings::Remove("update.control_file_max_bytes");
}

// A game without a center server (server type "none", no address) asks nobody and says so.
TEST_F(StartUpTest, WithoutACenterServerTheQueryIsLeftOutAndSaidSo) {
    LogCapture log;
    auto layout = nlohmann::json::parse(
        R"({"name":"GameInit","components":[{"type":"GameInit","fields":{"centerServerType":"none",)"
        R"("config":{"channel":"nosdk"}}}]})");
    GameInit* init = engine::SceneFile::Instantiate(layout, nullptr, "test")->GetComponent<GameInit>();
    ASSERT_TRUE(RunUntil([&] { return init->startRoutine.valid() && init->startRoutine.isDone(); }, 500));
    EXPECT_EQ(init->config.centerServerUrl, "");
    EXPECT_TRUE(log.Contains("[Boot] No center server configured", engine::LogLevel::Info));
    EXPECT_FALSE(log.Contains("Get Client Data Error!!!"));
    EXPECT_NE(AppFacade::Instance().AppGameManager()->GetComponent<GameManager>(), nullptr);
}

// An app upgrade: the start-up copies a newer package's main manifest over the installed one
// before the update adopts the package's list. That copy is the package's, not a damaged install
// (the installed-file check once dropped it, with an error, at every upgrade).
TEST_F(StartUpTest, ANewerPackagesManifestIsNotTakenForADamagedInstall) {
    auto manifestBundle = [](std::size_t padding, const std::string& asset = Assets::ManifestBin) {
        engine::BundleWriter writer;
        writer.Add(asset, engine::TextAsset::kTypeName, Manifest().ToBytes());
        writer.Add("padding", engine::TextAsset::kTypeName, engine::Bytes(padding, 'x'));
        return writer.Build();
    };
    auto write = [](const fs::path& path, const engine::Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const engine::Bytes installed = manifestBundle(10), packaged = manifestBundle(30);
    write(root_ / "data" / Assets::ManifestAbName, installed);
    VersionList list;
    list.version = 1;
    list.files.resize(2);
    list.files[0].name = "res";
    list.files[1].name = Assets::ManifestAbName;
    list.files[1].len = static_cast<std::int64_t>(installed.size());
    list.files[1].hash = res::HashUtility::GetCRC32Hash(engine::ByteView(installed));
    Versions::WriteVersionList((root_ / "data/ver").string(), list);
    std::ofstream(root_ / "data/version") << "res=1\n";
    std::ofstream(root_ / "data/version.base") << "res=1\n";
    std::ofstream(root_ / "package/version") << "res=2\n";
    write(root_ / "package" / Assets::ManifestAbName, packaged);
    write(root_ / "package" / Assets::ArtResManifestAbName, manifestBundle(0, Assets::ArtResManifestBin));
    write(root_ / "package" / Assets::UnResManifestAbName, manifestBundle(0, Assets::UnResManifestBin));
    Assets::Reset();  // earlier tests' failed loads of the same paths are not this test's

    LogCapture log;
    auto layout = nlohmann::json::parse(
        R"({"name":"GameInit","components":[{"type":"GameInit","fields":{"centerServerType":"none",)"
        R"("config":{"channel":"nosdk","checkVersion":true}}}]})");
    GameInit* init = engine::SceneFile::Instantiate(layout, nullptr, "test")->GetComponent<GameInit>();
    ASSERT_TRUE(RunUntil([&] { return init->startRoutine.valid() && init->startRoutine.isDone(); }, 500));
    EXPECT_NE(AppFacade::Instance().AppGameManager()->GetComponent<FakeVersionManager>(), nullptr);
    for (const auto& line : log.lines()) {
        EXPECT_LT(line.level, engine::LogLevel::Error) << line.text;
    }
    EXPECT_EQ(store::ReadWholeFile((root_ / "data" / Assets::ManifestAbName).string()), packaged);
    // The installed list no longer describes the manifest; the update adopts the package's list.
    const auto files = Versions::LoadVer((root_ / "data/ver").string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "res");
}

TEST_F(StartUpTest, FacadeKeepsManagersAcrossPhases) {
    LogCapture log;  // the game phase finds no script bundles here
    EnvConfig config;
    config.channel = "store";
    EnvConfig::Instance = &config;
    auto& facade = AppFacade::Instance();
    facade.StartUp(true);
    auto* go = facade.AppGameManager();
    auto* sdk = go->GetComponent<FakeSdk>();
    ASSERT_NE(sdk, nullptr);
    EXPECT_NE(go->GetComponent<FakeVersionManager>(), nullptr);
    EXPECT_EQ(go->GetComponent<GameManager>(), nullptr);
    facade.StartUp(false);
    EXPECT_EQ(go->GetComponent<FakeSdk>(), sdk);
    EXPECT_NE(go->GetComponent<FakeVersionManager>(), nullptr);
    EXPECT_NE(go->GetComponent<GameManager>(), nullptr);
    EXPECT_EQ(facade.AddManager<FakeSdk>(), sdk);
    facade.RemoveManager<FakeVersionManager>();
    EXPECT_EQ(facade.GetManager<FakeVersionManager>(), nullptr) << "removal is immediate";

    int exits = 0;
    GameManager::callSdkInterface = [&](const std::string& name, const std::string&, const std::string&) {
        exits += name == "Exit";
    };
    engine::Input::PressBackKey();
    Frame();
    EXPECT_EQ(exits, 1);
    config.channel = "nosdk";
    engine::Input::PressBackKey();
    Frame();
    EXPECT_EQ(exits, 1);
    GameManager::callSdkInterface = nullptr;
}
