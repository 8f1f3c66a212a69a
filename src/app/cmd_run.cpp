// moonport run: boots the shell from the first scene and runs the frame loop.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "app/Commands.h"
#include "boot/BootComponents.h"
#include "boot/GameInit.h"
#include "boot/GameManager.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "engine/io/Settings.h"
#include "engine/loop/FrameLoop.h"
#include "engine/widgets/InputScript.h"
#include "lua/LuaManager.h"
#include "pack/ContentBuild.h"
#include "render/InstallRender.h"
#include "shell/Defaults.h"
#include "shell/Shell.h"
#include "shell/UpdatePhase.h"
#include "updatestore/DirectoryLock.h"

namespace moonport::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kRunAbout =
    "Boots the shell from the first scene of the package and runs the frame loop until the app\n"
    "quits or the frame bound is reached.";

constexpr const char* kRunFooter =
    "Exit status: 0 when the game was reached and ran; the code a script passes to\n"
    "Application.Quit(code); 1 when the shell never reached the game (update failed or declined,\n"
    "entry module missing or failing, start-up stopped, another moonport using the data\n"
    "directory) or, with --strict, an error was logged;\n"
    "2 for a usage error; 128 + N when signal N (SIGINT, SIGTERM) stopped the run, which ends\n"
    "at the end of the current frame.";

// What the options of `moonport run` set.
struct RunOptions {
    std::string package;
    std::string data;
    std::string scene;
    std::string platform;
    std::string source;
    long long frames = -1;
    int fps = 60;
    bool yes = false;
    bool no = false;
    bool strict = false;
    std::string input;
    SettingsOptions settings;
    LogOptions log;
    PictureOptions pictures;
};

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

// The run's failing outcome on stderr: a "moonport run:" line, or with --log-format json one more
// log entry (written directly: listeners such as the crash-report bridge do not see it).
void ReportOutcome(const LogOptions& log, const std::string& text) {
    if (log.format == "json") {
        const std::string entry = engine::Log::FormatEntry(engine::LogFormat::Json, engine::LogLevel::Error,
                                                           "[App] " + text, {}, false);
        std::fprintf(stderr, "%s\n", entry.c_str());
    } else {
        std::fprintf(stderr, "moonport run: %s\n", text.c_str());
    }
}

// What stopped the source tree from becoming a package: a usage error (status 2: no such tree)
// or a content error (status 1: a script that does not compile, a broken layout).
struct SourceProblem {
    std::string text;
    int status = 2;
};

// --source: builds the content tree into DATA/source-package (bundles, manifests, the Raw/ files
// such as the first scene) and links its Lua/ folder in, so the desktop path reads every script
// from the tree itself at every start. Answers a problem, or an empty text; `package` gets the
// folder.
SourceProblem PrepareSourcePackage(const std::string& source, const std::string& data, std::string& package) {
    std::error_code ec;
    const fs::path tree = fs::absolute(source, ec);
    if (!fs::is_directory(tree, ec) || !fs::is_directory(tree / "Lua", ec)) {
        return {"the source tree '" + source + "' has no Lua folder"};
    }
    const fs::path out = fs::absolute(data, ec) / "source-package";
    pack::PackOptions build;
    build.source = tree;
    build.output = out;
    try {
        const pack::PackResult result = pack::ContentBuild::Pack(build);
        engine::Log::Info("[App] Built '" + source + "' into '" + out.string() + "' (" +
                          std::to_string(result.bundles) + " bundles); scripts come from '" +
                          (tree / "Lua").string() + "'.");
    } catch (const std::exception& e) {
        return {std::string("Failed to build the source tree '") + source + "': " + e.what(), 1};
    }
    fs::remove_all(out / "Lua", ec);
    fs::create_directory_symlink(tree / "Lua", out / "Lua", ec);
    if (ec) {
        return {"cannot link the scripts of '" + source + "': " + ec.message(), 1};
    }
    if (!fs::is_regular_file(out / "Start.scene", ec)) {
        return {"the source tree '" + source + "' has no first scene Raw/Start.scene", 1};
    }
    package = out.string();
    return {};
}

}  // namespace

int RunWith(const RunOptions& options);

Verb AddRunVerb(CLI::App& root) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd =
        AddVerbCommand(root, "run", "boot the shell from a package's first scene and run the frame loop",
                       kRunAbout, kRunFooter);
    CLI::Option* package =
        cmd->add_option("--package", o->package,
                        "the read-only package directory (first scene, channel file, resources)")
            ->type_name("DIR");
    cmd->add_option(
           "--source", o->source,
           "run straight from a content source tree (as moonport pack reads it): scripts from its Lua/ "
           "folder, read afresh at every start, the rest built into DATA/source-package; desktop "
           "platform, no update")
        ->type_name("DIR")
        ->excludes(package);
    cmd->add_option("--data", o->data,
                    "the writable data directory (update directory, settings); created if missing")
        ->type_name("DIR")
        ->required();
    cmd->add_option("--scene", o->scene, "the first scene (default: Start.scene in the package)")
        ->type_name("FILE");
    cmd->add_option(
           "--platform", o->platform,
           "the platform to behave as: android (default, or the app.platform setting), ios, windows, "
           "windows-editor, osx-editor, osx, webgl, other")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                try {
                    engine::ParsePlatform(name);
                    return std::string();
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
            },
            ""));
    cmd->add_option("--frames", o->frames, "stop after N frames (default: run until the app quits)")
        ->type_name("N")
        ->default_str("")
        ->check(WholeNumber());
    cmd->add_option("--fps", o->fps, "target frame rate (0 = as fast as possible)")
        ->type_name("N")
        ->check(WholeNumber());
    CLI::Option* yes =
        cmd->add_flag("--yes", o->yes,
                      "answer every dialog with its first button; gives up on a dialog that keeps "
                      "coming back (app.retry_limit)");
    cmd->add_flag("--no", o->no, "answer every dialog with its second button")->excludes(yes);
    cmd->add_option("--input", o->input, "play a script of taps, drags and key presses by frame")
        ->type_name("FILE")
        ->check(CLI::ExistingFile);
    cmd->add_flag("--strict", o->strict, "exit with status 1 when any error line was logged");
    CLI::Option* capture =
        cmd->add_option("--capture", o->pictures.captureDirectory,
                        "write PNG pictures of the cameras' images into DIR (see --capture-frames)")
            ->type_name("DIR");
    cmd->add_option("--capture-frames", o->pictures.captureFrames,
                    "the frames to capture, for example 1,30,60-90 (default: every 60th frame); a listed "
                    "frame the run does not reach is named in a warning")
        ->type_name("LIST")
        ->needs(capture);
    cmd->add_flag("--window", o->pictures.window, "show the interface camera's image in a window");
    AddSettingsOptions(*cmd, o->settings);
    AddLogOptions(*cmd, o->log);
    cmd->get_option("--set")->description(
        "override a configuration field of the first scene (for example checkVersion=true) or a setting "
        "(see moonport settings); may be repeated");
    return {cmd, [o] { return RunWith(*o); }};
}

int RunWith(const RunOptions& options) {
    ApplyLogOptions(options.log);
    std::string package = options.package;
    const std::string& data = options.data;
    std::string scene = options.scene;
    std::string platform = options.platform;
    if (package.empty() && options.source.empty()) {
        return Fail("--package or --source is required (see moonport run --help)");
    }
    const long long frames = options.frames;
    const int fps = options.fps;
    const DialogAnswer dialogs = options.yes  ? DialogAnswer::Yes
                                 : options.no ? DialogAnswer::No
                                              : DialogAnswer::Prompt;
    const bool strict = options.strict;
    // The configuration fields --set may override: flags and numbers must read as such.
    for (const auto& set : options.settings.sets) {
        const auto eq = set.find('=');
        const std::string key = set.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : set.substr(eq + 1);
        static const std::set<std::string> flags = {"checkVersion",
                                                    "loadResFromAssetBundle",
                                                    "loadLuaFromAssetBundle",
                                                    "enableVFS",
                                                    "loadAssetBundleFromCDN",
                                                    "recordBundleLoaded",
                                                    "initGameRes",
                                                    "isDebug",
                                                    "isOpenBugly"};
        static const std::set<std::string> numbers = {"package", "availMem"};
        if (flags.count(key) != 0 && value != "true" && value != "false" && value != "1" && value != "0") {
            return Fail("the configuration field '" + key + "' takes true or false, not '" + value + "'");
        }
        if (numbers.count(key) != 0) {
            char* end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
                return Fail("the configuration field '" + key + "' takes a whole number, not '" + value +
                            "'");
            }
        }
    }
    auto& app = engine::Application::Instance();
    if (std::string problem = ApplySettings(options.settings,
                                            [](const std::string& key, const std::string& value) {
                                                if (ConfigFieldNames().count(key) == 0) {
                                                    return false;
                                                }
                                                BootOverrides()[key] = value;
                                                return true;
                                            });
        !problem.empty()) {
        return Fail(problem);
    }
    // Errors counted for --strict, from here on; lines of other threads arrive through DeliverPending.
    auto errors = std::make_shared<long long>(0);
    engine::Log::AddListener([errors](const std::string&, const std::string&, engine::LogLevel level) {
        if (level == engine::LogLevel::Error || level == engine::LogLevel::Exception) {
            ++*errors;
        }
    });
    std::error_code ec;
    fs::create_directories(data, ec);
    if (!fs::is_directory(data, ec)) {
        return Fail("cannot create the data directory '" + data + "'");
    }
    // One program per data directory, held until this run ends (however it ends); a second one
    // leaves the directory as it found it.
    store::DirectoryLock lock;
    try {
        lock = store::DirectoryLock::TryAcquire(data);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    if (!lock.held()) {
        ReportOutcome(options.log,
                      "another moonport is using " + data + " (pid " + std::to_string(lock.heldBy()) + ")");
        return 1;
    }
    if (!options.source.empty()) {
        if (SourceProblem problem = PrepareSourcePackage(options.source, data, package);
            !problem.text.empty()) {
            if (problem.status == 1) {
                ReportOutcome(options.log, problem.text);
                return 1;
            }
            return Fail(problem.text);
        }
        if (platform.empty()) {
            platform = "windows";  // the desktop path: scripts from the package's Lua folder
        }
        BootOverrides()["checkVersion"] = "false";
        BootOverrides()["enableVFS"] = "false";
    }
    if (!fs::is_directory(package, ec)) {
        return Fail("package directory '" + package + "' does not exist");
    }
    if (scene.empty()) {
        scene = (fs::path(package) / "Start.scene").string();
    }

    // The platform the shell behaves as: --platform, else the "app.platform" setting, else Android.
    try {
        app.SetPlatform(engine::ParsePlatform(
            platform.empty()
                ? engine::BuildSettings::Get(app_defaults::kPlatformSetting, app_defaults::kPlatform)
                : platform));
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    app.SetPackagePath(fs::absolute(package));
    app.SetDataPath(fs::absolute(data));
    app.SetTargetFrameRate(fps);
    engine::Settings::Open(fs::absolute(data));

    if (!options.input.empty()) {
        try {
            engine::InputScript::Install(options.input);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    Shell::Install(ShellOptions{dialogs, stdout});
    Shell::CheckHooks();
    try {
        InstallPictures(options.pictures);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    try {
        engine::SceneFile::Load(scene);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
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

    long long ran = engine::FrameLoop::Run(frames);
    FinishPictures();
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
        } else if (!Shell::StartUpStopped().empty()) {
            why = Shell::StartUpStopped();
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
        ReportOutcome(options.log, "the shell did not reach the game: " + why + ".");
        return 1;
    }
    if (strict && *errors > 0) {
        ReportOutcome(options.log, std::to_string(*errors) + " error line" + (*errors == 1 ? "" : "s") +
                                       " logged (--strict).");
        return 1;
    }
    return 0;
}

}  // namespace moonport::app
