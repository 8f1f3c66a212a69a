// The composition root: it installs every hook (the start-up check names none beyond the
// subsystems this build does not have yet), and a game runs through it in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "boot/GameManager.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/BundleFile.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Hook.h"
#include "engine/core/Routine.h"
#include "lua/LuaManager.h"
#include "shell/Shell.h"
#include "support/EngineFixture.h"
#include "support/HttpTestServer.h"
#include "ui/MessageBox.h"
#include "updatestore/Versions.h"

namespace moonport::test {
namespace fs = std::filesystem;

TEST(ShellHooks, InstallLeavesOnlyTheNotYetProvidedHooks) {
    app::Shell::Install({});
    EXPECT_EQ(app::Shell::UninstalledHooks(), app::Shell::NotYetProvided());
    // Every name on the list is a hook that exists (the list does not outlive its hooks).
    const auto all = engine::HookBase::All();
    for (const auto& name : app::Shell::NotYetProvided()) {
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }
}

TEST(ShellHooks, TheCheckNamesAnUninstalledHook) {
    engine::Hook<void()> probe{"Test.probe"};
    LogCapture log;
    EXPECT_FALSE(app::Shell::CheckHooks());
    EXPECT_TRUE(log.Contains("Test.probe", engine::LogLevel::Warning));
    probe = [] {};
    const auto missing = app::Shell::UninstalledHooks();
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "Test.probe"), missing.end());
}

TEST(ShellHooks, AHookCallsItsFallbackUntilInstalledAndNamesItselfWithout) {
    engine::Hook<int(int)> withFallback{"Test.withFallback", [](int x) { return -x; }};
    EXPECT_TRUE(static_cast<bool>(withFallback));
    EXPECT_FALSE(withFallback.installed());
    EXPECT_EQ(withFallback(3), -3);
    withFallback = [](int x) { return x * 2; };
    EXPECT_EQ(withFallback(3), 6);
    withFallback = nullptr;
    EXPECT_EQ(withFallback(3), -3);

    engine::Hook<void()> bare{"Test.bare"};
    EXPECT_FALSE(static_cast<bool>(bare));
    try {
        bare();
        FAIL() << "an uninstalled hook without fallback must throw";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Test.bare"), std::string::npos);
    }
}

class ShellGameTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("moonport-shell-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "package" / "Lua" / "Game");
        fs::create_directories(dir_ / "data");
        fs::copy_file(fs::path(MOONPORT_SOURCE_DIR) / "sample/content/Raw/Start.scene",
                      dir_ / "package/Start.scene");
        app().SetPlatform(engine::Platform::WindowsPlayer);
        app().SetPackagePath(dir_ / "package");
        app().SetDataPath(dir_ / "data");
    }
    void TearDown() override {
        app::Shell::Reset();
        EngineTest::TearDown();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(ShellGameTest, TheDesktopGameRunsThroughTheRoot) {
    std::ofstream(dir_ / "package/Lua/Game/Game.lua")
        << "ticks = 0\nfunction Update() ticks = ticks + 1 end\n";
    LogCapture log;
    app::Shell::Install({});
    GameManager::gameEntered = false;
    engine::SceneFile::Load(dir_ / "package/Start.scene");
    ASSERT_TRUE(RunUntil([] { return GameManager::gameEntered; }));
    Frames(3);
    auto ticks = LuaManager::DoString("return ticks");
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_GE(ticks[0].AsNumber(), 3);
}

// Content-server mode: the scripts come over HTTP like every other bundle. The start routine
// fetches the script families from the server and waits for them before the entry module runs;
// a family the server does not have is logged with its error, and its modules are not found.
class ShellContentServerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("moonport-shell-cdn-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "package");
        fs::create_directories(dir_ / "data");
        app().SetPlatform(engine::Platform::Android);
        app().SetPackagePath(dir_ / "package");
        app().SetDataPath(dir_ / "data");
        const Manifest empty;
        Bundle("artresmanifest.bndlpak", Assets::ArtResManifestBin, engine::ToText(empty.ToBytes()));
        Bundle("unresmanifest.bndlpak", Assets::UnResManifestBin, engine::ToText(empty.ToBytes()));
        Bundle("manifest.bndlpak", Assets::ManifestBin, engine::ToText(empty.ToBytes()));
    }
    void TearDown() override {
        app::Shell::Reset();
        EngineTest::TearDown();
        fs::remove_all(dir_);
    }
    // A bundle on the content server (under the platform's folder) holding one text asset.
    void Bundle(const std::string& bundle, const std::string& asset, const std::string& text) {
        engine::BundleWriter writer;
        writer.Add(asset, "TextAsset", engine::ToBytes(text));
        fs::create_directories((dir_ / "cdn/Android" / bundle).parent_path());
        writer.WriteFile(dir_ / "cdn/Android" / bundle);
    }
    // The main manifest listing these bundles.
    void ListBundles(std::initializer_list<const char*> names) {
        Manifest manifest;
        for (const char* name : names) {
            BundleRef bundle;
            bundle.name = name;
            manifest.bundles.push_back(bundle);
        }
        Bundle("manifest.bndlpak", Assets::ManifestBin, engine::ToText(manifest.ToBytes()));
    }
    // Installs the shell, loads the first scene and runs until the game is entered.
    void EnterGame() {
        app::Shell::Install({});
        GameManager::gameEntered = false;
        engine::SceneFile::Load(dir_ / "package/Start.scene");
        ASSERT_TRUE(RunUntil([] { return GameManager::gameEntered || !app::Shell::StartUpStopped().empty(); },
                             kIoFrames));
        ASSERT_TRUE(GameManager::gameEntered) << app::Shell::StartUpStopped();
    }
    // The first scene: the entry component in content-server mode, without a version check.
    void WriteScene(const std::string& serverUrl) {
        const nlohmann::json config = {{"checkVersion", false},
                                       {"enableVFS", false},
                                       {"loadAssetBundleFromCDN", true},
                                       {"channel", "nosdk"},
                                       {"centerServerUrl", serverUrl + "none"},
                                       {"resServerUrl", serverUrl}};
        const nlohmann::json scene = {
            {"name", "Start"},
            {"objects",
             {{{"name", "GameInit"},
               {"components", {{{"type", "GameInit"}, {"fields", {{"config", config}}}}}}}}}};
        std::ofstream(dir_ / "package/Start.scene") << scene.dump();
    }
    fs::path dir_;
};

TEST_F(ShellContentServerTest, TheScriptFamiliesComeFromTheServerBeforeTheEntryModule) {
    Bundle("lua/game.bndlpak", "Game",
           "local window = require 'Core.UI.Window'\n"
           "local ok, err = pcall(require, 'Config.Settings')\n"
           "entered = window .. (ok and '+config' or '-config')\n"
           "configError = tostring(err)\n");
    Bundle("lua/core.bndlpak", "UI.Window", "return 'window'");
    HttpTestServer server(dir_ / "cdn");  // no lua/config.bndlpak
    WriteScene(server.url());

    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(EnterGame());

    auto entered = LuaManager::DoString("return entered, configError");
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[0].AsString(), "window-config");
    EXPECT_NE(entered[1].AsString().find("Config.Settings"), std::string::npos) << entered[1].AsString();
    // Each family is fetched once: the modules read the bundles kept by the start routine.
    EXPECT_EQ(server.requests("Android/lua/game.bndlpak").size(), 1u);
    EXPECT_EQ(server.requests("Android/lua/core.bndlpak").size(), 1u);
    EXPECT_EQ(server.requests("Android/lua/config.bndlpak").size(), 1u);
    // The missing family is named with the server's answer.
    bool named = false;
    for (const auto& line : log.lines()) {
        named = named || (line.level == engine::LogLevel::Error &&
                          line.text.find("Failed to load the script bundle") != std::string::npos &&
                          line.text.find("lua/config.bndlpak") != std::string::npos &&
                          line.text.find("404") != std::string::npos);
    }
    EXPECT_TRUE(named);
}

}  // namespace moonport::test

namespace moonport::test {

// The families beyond the first three: every one the manifests list comes before the entry
// module, so its modules are found on their first require; one nobody lists stays not found.
TEST_F(ShellContentServerTest, EveryScriptFamilyTheManifestListsIsFetchedBeforeTheGame) {
    ListBundles({"assets/ui/panel.bndlpak", "lua/ui.bndlpak", "lua/battle.bndlpak", "lua/game.bndlpak"});
    Bundle("lua/game.bndlpak", "Game",
           "local ok, err = pcall(require, 'Quest.Step')\n"
           "entered = require 'UI.Panel' .. require 'Battle.Rules' .. (ok and '+quest' or '-quest')\n"
           "questError = tostring(err)\n");
    Bundle("lua/core.bndlpak", "Log", "return 'log'");
    Bundle("lua/config.bndlpak", "Settings", "return {}");
    Bundle("lua/ui.bndlpak", "Panel", "return 'panel'");
    Bundle("lua/battle.bndlpak", "Rules", "return ' rules'");
    HttpTestServer server(dir_ / "cdn");
    WriteScene(server.url());

    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(EnterGame());
    auto entered = LuaManager::DoString("return entered, questError");
    ASSERT_EQ(entered.size(), 2u);
    EXPECT_EQ(entered[0].AsString(), "panel rules-quest");
    EXPECT_NE(entered[1].AsString().find("module 'Quest.Step' not found"), std::string::npos)
        << entered[1].AsString();
    for (const char* family : {"game", "core", "config", "ui", "battle"}) {
        EXPECT_EQ(server.requests(std::string("Android/lua/") + family + ".bndlpak").size(), 1u) << family;
    }
    EXPECT_TRUE(server.requests("Android/assets/ui/panel.bndlpak").empty()) << "only script families";
    EXPECT_EQ(LuaManager::ServerScriptBundleNames(),
              (std::vector<std::string>{"lua/game.bndlpak", "lua/core.bndlpak", "lua/config.bndlpak",
                                        "lua/battle.bndlpak", "lua/ui.bndlpak"}));
}

}  // namespace moonport::test

namespace moonport::test {

// An update in game reloads the manifests (InitManifest with isRun), which drops every bundle:
// the families the new manifests list are fetched again before the reload ends, so the next
// require of any of their modules is found, a family added by the update among them.
TEST_F(ShellContentServerTest, TheScriptFamiliesAreFetchedAgainWhenAnUpdateReloadsTheManifests) {
    ListBundles({"lua/game.bndlpak", "lua/battle.bndlpak"});
    Bundle("lua/game.bndlpak", "Game", "entered = require 'Battle.Rules'\n");
    Bundle("lua/core.bndlpak", "Log", "return 'log'");
    Bundle("lua/config.bndlpak", "Settings", "return 'settings'");
    Bundle("lua/battle.bndlpak", "Rules", "return 'rules'");
    HttpTestServer server(dir_ / "cdn");
    WriteScene(server.url());

    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(EnterGame());

    // The update brings a new family and new modules in the families the game had.
    ListBundles({"lua/game.bndlpak", "lua/battle.bndlpak", "lua/quest.bndlpak"});
    Bundle("lua/battle.bndlpak", "Rules", "return 'rules 2'");
    Bundle("lua/quest.bndlpak", "Step", "return 'step'");
    server.ClearLog();
    engine::Routine reload = Assets::InitManifest(true);
    engine::RoutineScheduler::Start(reload, nullptr);
    ASSERT_TRUE(RunUntil([&] { return reload.isDone(); }, kIoFrames));

    auto loaded = LuaManager::DoString(
        "local missing, err = pcall(require, 'Unlisted.Thing')\n"
        "return require 'Core.Log', require 'Config.Settings', require 'Quest.Step', missing, tostring(err)");
    ASSERT_EQ(loaded.size(), 5u);
    EXPECT_EQ(loaded[0].AsString(), "log");
    EXPECT_EQ(loaded[1].AsString(), "settings");
    EXPECT_EQ(loaded[2].AsString(), "step");
    EXPECT_FALSE(loaded[3].Truthy());
    EXPECT_NE(loaded[4].AsString().find("module 'Unlisted.Thing' not found"), std::string::npos)
        << loaded[4].AsString();
    for (const char* family : {"game", "core", "config", "battle", "quest"}) {
        EXPECT_EQ(server.requests(std::string("Android/lua/") + family + ".bndlpak").size(), 1u) << family;
    }
    EXPECT_EQ(LuaManager::ServerScriptBundleNames(),
              (std::vector<std::string>{"lua/game.bndlpak", "lua/core.bndlpak", "lua/config.bndlpak",
                                        "lua/battle.bndlpak", "lua/quest.bndlpak"}));
}

}  // namespace moonport::test

namespace moonport::test {

// A start with the virtual disk on and no version check: no update follows to bring a disk, so a
// copy of the package's disk that cannot be written waits at the storage dialog, never ends the
// run without a word. Retry copies again; quit quits.
class ShellDiskCopyTest : public ShellContentServerTest {
  protected:
    void SetUp() override {
        ShellContentServerTest::SetUp();
        // The package: the manifests and the script families, on its disk "res" and loose.
        std::vector<std::string> names = {Assets::ArtResManifestAbName, Assets::UnResManifestAbName,
                                          Assets::ManifestAbName};
        for (const auto& name : names) {
            fs::copy_file(dir_ / "cdn/Android" / name, dir_ / "package" / name);
        }
        for (const auto& [bundle, asset, text] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"lua/game.bndlpak", "Game", "entered = require 'Core.Log'\n"},
                 {"lua/core.bndlpak", "Log", "return 'log'"},
                 {"lua/config.bndlpak", "Settings", "return {}"}}) {
            engine::BundleWriter writer;
            writer.Add(asset, "TextAsset", engine::ToBytes(text));
            fs::create_directories((dir_ / "package" / bundle).parent_path());
            writer.WriteFile(dir_ / "package" / bundle);
            names.push_back(bundle);
        }
        for (const auto& name : names) {
            Versions::updateTypeList[name] = static_cast<std::int32_t>(UpdateType::builtIn);
        }
        Versions::BuildVersions((dir_ / "package").string() + "/", names, 1);
        Versions::updateTypeList.clear();
        Versions::Reset();
        const nlohmann::json config = {{"checkVersion", false}, {"enableVFS", true}, {"channel", "nosdk"}};
        const nlohmann::json scene = {
            {"name", "Start"},
            {"objects",
             {{{"name", "GameInit"},
               {"components", {{{"type", "GameInit"}, {"fields", {{"config", config}}}}}}}}}};
        std::ofstream(dir_ / "package/Start.scene") << scene.dump();
        // The copy's temporary file cannot be made: a directory stands in its place.
        fs::create_directories(dir_ / "data/res.part");
    }

    // Starts the run through the root; the dialogs stay open for the test to answer.
    void Start() {
        app::Shell::Install({});
        MessageBox::responder = [this](MessageBox& box) -> std::optional<MessageBox::EventId> {
            boxes_.push_back(box.shared_from_this());
            return std::nullopt;
        };
        GameManager::gameEntered = false;
        engine::SceneFile::Load(dir_ / "package/Start.scene");
    }
    bool RunUntilBoxes(std::size_t count) {
        return RunUntil([&] { return boxes_.size() >= count || !app::Shell::StartUpStopped().empty(); },
                        kIoFrames) &&
               boxes_.size() >= count;
    }
    std::vector<std::shared_ptr<MessageBox>> boxes_;
};

TEST_F(ShellDiskCopyTest, ACopyThatCannotBeWrittenWaitsAtTheDialogAndRetryCopiesAgain) {
    LogCapture log;
    Start();
    ASSERT_TRUE(RunUntilBoxes(1)) << app::Shell::StartUpStopped();
    EXPECT_EQ(boxes_[0]->title, "Update");  // "903", in the built-in texts: the package has no "lang"
    EXPECT_EQ(boxes_[0]->content.rfind("The update could not be installed (", 0), 0u) << boxes_[0]->content;
    EXPECT_NE(boxes_[0]->content.find("Cannot write"), std::string::npos) << boxes_[0]->content;
    EXPECT_EQ(boxes_[0]->okText, "Retry");
    EXPECT_EQ(boxes_[0]->noText, "Cancel");
    EXPECT_TRUE(log.Contains("Failed to copy the package's disk", engine::LogLevel::Error));
    Frames(30);
    EXPECT_FALSE(GameManager::gameEntered);
    EXPECT_FALSE(app().quitRequested());
    EXPECT_TRUE(app::Shell::StartUpStopped().empty());

    // Retried while the storage still refuses: the copy is tried again, and the dialog comes back.
    boxes_[0]->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUntilBoxes(2)) << app::Shell::StartUpStopped();
    EXPECT_FALSE(fs::exists(dir_ / "data/res"));

    // Storage freed: the retry copies the disk and the game starts on it.
    fs::remove_all(dir_ / "data/res.part");
    boxes_[1]->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUntil([] { return GameManager::gameEntered || !app::Shell::StartUpStopped().empty(); },
                         kIoFrames));
    ASSERT_TRUE(GameManager::gameEntered) << app::Shell::StartUpStopped();
    EXPECT_EQ(boxes_.size(), 2u);
    std::ifstream copied(dir_ / "data/res", std::ios::binary),
        packaged(dir_ / "package/res", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}),
              std::string(std::istreambuf_iterator<char>(packaged), {}));
    auto entered = LuaManager::DoString("return entered");
    ASSERT_EQ(entered.size(), 1u);
    EXPECT_EQ(entered[0].AsString(), "log");
}

TEST_F(ShellDiskCopyTest, QuitAtTheDialogQuitsTheRun) {
    LogCapture log;
    Start();
    ASSERT_TRUE(RunUntilBoxes(1)) << app::Shell::StartUpStopped();
    boxes_[0]->HandleEvent(MessageBox::EventId::No);
    Frames(3);
    EXPECT_TRUE(app().quitRequested());
    EXPECT_FALSE(GameManager::gameEntered);
    EXPECT_FALSE(fs::exists(dir_ / "data/res"));
}

}  // namespace moonport::test
