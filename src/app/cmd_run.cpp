// moonport run: boots the shell from the first scene and runs the frame loop.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "app/UpdatePhase.h"
#include "assets/Assets.h"
#include "assets/LuaScripts.h"
#include "boot/AppFacade.h"
#include "boot/BootComponents.h"
#include "boot/GameInit.h"
#include "boot/GameManager.h"
#include "boot/config/EnvConfig.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "engine/io/Settings.h"
#include "engine/ui/InputScript.h"
#include "engine/ui/UiComponents.h"
#include "lua/LuaManager.h"
#include "lua/wrap/Wrappers.h"
#include "patch/LuaPatchRuntime.h"
#include "platform/HUDFPS.h"
#include "platform/OutLog.h"
#include "ui/InstallUi.h"
#include "ui/Utility.h"
#include "update_window/UpdateWindow.h"

namespace moonport::app {
namespace fs = std::filesystem;
namespace {

const char* kRunHelp =
    "usage: moonport run --package DIR --data DIR [options]\n"
    "\n"
    "Boots the shell from the first scene of the package and runs the frame loop until the app\n"
    "quits or the frame bound is reached.\n"
    "\n"
    "  --package DIR      the read-only package directory (first scene, channel file, resources)\n"
    "  --data DIR         the writable data directory (update directory, settings); created if missing\n"
    "  --scene FILE       the first scene (default: DIR/Start.scene in the package)\n"
    "  --platform NAME    the platform to behave as: android (default, or the app.platform\n"
    "                     setting), ios, windows, windows-editor,\n"
    "                     osx-editor, osx, webgl, other\n"
    "  --frames N         stop after N frames (default: run until the app quits)\n"
    "  --fps N            target frame rate (default 60; 0 = as fast as possible)\n"
    "  --keys FILE        read settings (keys, hosts, limits) from a key=value file\n"
    "  --input FILE       play a script of taps, drags and key presses by frame\n"
    "  --yes, --no        answer every dialog at once (default: ask on the terminal); --yes gives\n"
    "                     up on a dialog that keeps coming back (app.retry_limit)\n"
    "  --strict           exit with status 1 when any error line was logged\n"
    "  --set KEY=VALUE    override a configuration field of the first scene (for example\n"
    "                     checkVersion=true) or a setting (for example hash.name_suffix=...);\n"
    "                     may be repeated\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 when the game was reached and ran; the code a script passes to\n"
    "Application.Quit(code); 1 when the shell never reached the game (update failed or declined,\n"
    "entry module missing or failing, start-up stopped) or, with --strict, an error was logged;\n"
    "2 for a usage error; 128 + N when signal N (SIGINT, SIGTERM) stopped the run.\n";

const std::set<std::string>& ConfigFieldNames() {
    static const std::set<std::string> names = {"checkVersion",
                                                "loadResFromAssetBundle",
                                                "loadLuaFromAssetBundle",
                                                "enableVFS",
                                                "loadAssetBundleFromCDN",
                                                "recordBundleLoaded",
                                                "initGameRes",
                                                "centerServerUrl",
                                                "resServerUrl",
                                                "uploadUrl",
                                                "isDebug",
                                                "version",
                                                "channel",
                                                "package",
                                                "phoneModel",
                                                "availMem",
                                                "otherParam",
                                                "buglyAndroidId",
                                                "buglyIosId",
                                                "isOpenBugly"};
    return names;
}

std::atomic<int> g_stopSignal{0};

extern "C" void OnRunStopSignal(int signal) {
    g_stopSignal = signal;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "moonport run: %s\n", message.c_str());
    return 2;
}

}  // namespace

int RunCommand(int argc, char** argv) {
    std::string package, data, scene, platform, keys, input;
    long long frames = -1;
    int fps = 60;
    std::vector<std::string> sets;
    DialogAnswer dialogs = DialogAnswer::Prompt;
    bool strict = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                throw std::invalid_argument(std::string(name) + " needs a value");
            }
            return argv[++i];
        };
        try {
            if (a == "--help" || a == "-h") {
                std::fputs(kRunHelp, stdout);
                return 0;
            } else if (a == "--package") {
                package = value("--package");
            } else if (a == "--data") {
                data = value("--data");
            } else if (a == "--scene") {
                scene = value("--scene");
            } else if (a == "--platform") {
                platform = value("--platform");
            } else if (a == "--frames") {
                frames = std::stoll(value("--frames"));
            } else if (a == "--fps") {
                fps = std::stoi(value("--fps"));
            } else if (a == "--keys") {
                keys = value("--keys");
            } else if (a == "--input") {
                input = value("--input");
            } else if (a == "--yes") {
                dialogs = DialogAnswer::Yes;
            } else if (a == "--no") {
                dialogs = DialogAnswer::No;
            } else if (a == "--strict") {
                strict = true;
            } else if (a == "--set") {
                sets.push_back(value("--set"));
            } else {
                return Fail("unknown option '" + a + "' (see moonport run --help)");
            }
        } catch (const std::exception& e) {
            return Fail(std::string("bad option '") + a + "': " + e.what());
        }
    }
    if (package.empty() || data.empty()) {
        return Fail("--package and --data are required (see moonport run --help)");
    }
    std::error_code ec;
    if (!fs::is_directory(package, ec)) {
        return Fail("package directory '" + package + "' does not exist");
    }
    fs::create_directories(data, ec);
    if (!fs::is_directory(data, ec)) {
        return Fail("cannot create the data directory '" + data + "'");
    }
    if (scene.empty()) {
        scene = (fs::path(package) / "Start.scene").string();
    }

    auto& app = engine::Application::Instance();
    try {
        if (!keys.empty()) {
            engine::BuildSettings::LoadFile(keys);
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    for (auto& s : sets) {
        auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0) {
            return Fail("--set needs KEY=VALUE, got '" + s + "'");
        }
        std::string key = s.substr(0, eq), val = s.substr(eq + 1);
        if (ConfigFieldNames().count(key) != 0) {
            BootOverrides()[key] = val;
        } else {
            engine::BuildSettings::Set(key, val);
        }
    }
    // The platform the shell behaves as: --platform, else the "app.platform" setting, else Android.
    try {
        app.SetPlatform(engine::ParsePlatform(
            platform.empty() ? engine::BuildSettings::Get("app.platform", "android") : platform));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    app.SetPackagePath(fs::absolute(package));
    app.SetDataPath(fs::absolute(data));
    app.SetTargetFrameRate(fps);
    engine::Settings::Open(fs::absolute(data));

    if (!input.empty()) {
        try {
            engine::InputScript::Install(input);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    RegisterBootComponents();
    InstallUpdatePhase(dialogs);
    engine::ComponentTypes::Register("OutLog",
                                     [](engine::GameObject* go, const nlohmann::json&) -> engine::Component* {
                                         return go->AddComponent<OutLog>();
                                     });
    engine::ComponentTypes::Register("HUDFPS",
                                     [](engine::GameObject* go, const nlohmann::json&) -> engine::Component* {
                                         return go->AddComponent<HUDFPS>();
                                     });
    LuaManager::basePath = [] { return Assets::basePath; };
    GameManager::clearMemory = [] { Utility::ClearMemory(); };
    GameManager::preloadShader = [] { Utility::PreloadShader(); };
    GameInit::preloadShader = [] { Utility::PreloadShader(); };
    InstallUi();
    LuaManager::onEnvironmentCreated = [](lua::State& env) {
        InstallScriptBindings(env);
        LuaPatchRuntime::OnEnvironmentCreated(env);  // a verified patch waiting for the environment
    };
    LuaManager::bundleSource = {
        [](const std::string& bundle) { LuaScripts::Preload(bundle); },
        [](const std::string& bundle, const std::string& asset) { return LuaScripts::Load(bundle, asset); },
        [] { LuaScripts::Clear(); }};
    Assets::clearLuaBundles = [] { LuaManager::Clear(); };
    InstallPatchRuntime();
    InstallUpdateWindow(stdout);

    try {
        engine::SceneFile::Load(scene);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // Errors counted for --strict; lines of other threads arrive through DeliverPending.
    auto errors = std::make_shared<long long>(0);
    engine::Log::AddListener([errors](const std::string&, const std::string&, engine::LogLevel level) {
        if (level == engine::LogLevel::Error || level == engine::LogLevel::Exception) {
            ++*errors;
        }
    });
    auto startUpStopped = std::make_shared<std::string>();
    GameInit::startUpStopped = [&app, startUpStopped](const std::string& why) {
        *startUpStopped = why;
        app.Quit();
    };
    // SIGINT and SIGTERM end the run at the end of the current frame, as a quit would.
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnRunStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    app.AddFrameHook(engine::FramePhase::EndOfFrame, [&app] {
        if (g_stopSignal.load() != 0 && !app.quitRequested()) {
            app.Quit(128 + g_stopSignal.load());
        }
    });

    long long ran = app.Run(frames);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const int signal = g_stopSignal.load();
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.1f", app.longestFrameSeconds() * 1000.0);
    engine::Log::Info(
        "[App] Stopped after " + std::to_string(ran) + " frames (longest frame " + longest + " ms)" +
        (signal != 0 ? std::string(" on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") : "") + ".");
    engine::Request::Shutdown();
    engine::Log::DeliverPending();

    if (signal != 0) {
        return 128 + signal;
    }
    if (app.quitRequested() && app.exitCode() != 0) {
        return app.exitCode();
    }
    if (!GameManager::gameEntered) {
        std::string why;
        if (!UpdateGaveUp().empty()) {
            why = "--yes gave up on a dialog that kept coming back";
        } else if (!startUpStopped->empty()) {
            why = "start-up stopped: " + *startUpStopped;
        } else if (EnvConfig::Instance == nullptr) {
            why = "the first scene has no GameInit component";
        } else if (LuaManager::isLoad) {
            why = "the entry module 'Game.Game' is missing or failed";
        } else if (app.quitRequested()) {
            why = "the app quit first (the update failed or was declined)";
        } else if (frames >= 0 && ran >= frames) {
            why = "the frame bound came first (still starting or updating)";
        } else {
            why = "start-up stopped";
        }
        std::fprintf(stderr, "moonport run: the shell did not reach the game: %s.\n", why.c_str());
        return 1;
    }
    if (strict && *errors > 0) {
        std::fprintf(stderr, "moonport run: %lld error line%s logged (--strict).\n", *errors,
                     *errors == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

}  // namespace moonport::app
