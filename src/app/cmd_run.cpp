// moonport run: boots the shell from the first scene and runs the frame loop.
#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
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
#include "engine/gfx/FrameOutputs.h"
#include "engine/io/Request.h"
#include "engine/io/Settings.h"
#include "engine/loop/FrameLoop.h"
#include "engine/sound/AudioDefaults.h"
#include "engine/sound/AudioMixer.h"
#include "engine/widgets/InputRecorder.h"
#include "engine/widgets/InputScript.h"
#include "lua/LuaManager.h"
#include "player/Console.h"
#include "player/FixedStep.h"
#include "player/HotReload.h"
#include "player/SourcePackage.h"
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

// When several of these outcomes hold at once, the order of the tests at the end of RunWith picks
// one: a signal first, then a non-zero quit code, then a game that was not reached, then --strict.
constexpr const char* kRunFooter =
    "Exit status: 0 when the game was reached and ran; the code a script passes to\n"
    "Application.Quit(code); 1 when the shell never reached the game (update failed or declined,\n"
    "entry module missing or failing, start-up stopped, another moonport using the data\n"
    "directory, no display for --window) or, with --strict, an error was logged;\n"
    "2 for a usage error; 128 + N when signal N (SIGINT, SIGTERM) stopped the run, which ends\n"
    "at the end of the current frame.";

// What the options of `moonport run` set.
struct RunOptions {
    std::string package;
    std::string data;
    // Empty means Start.scene inside the package, filled in by RunWith once the package directory
    // is known.
    std::string scene;
    // Empty means undecided: RunWith then takes windows for a source run, and otherwise the
    // setting or its default.
    std::string platform;
    std::string source;
    // Negative means no bound; RunWith passes it to the frame loop as it is.
    long long frames = -1;
    int fps = 60;
    // The parser refuses yes together with no; with neither set, dialogs are prompted for.
    bool yes = false;
    bool no = false;
    bool strict = false;
    std::string input;
    std::string recordInput;
    bool watch = false;
    bool fixedStep = false;
    bool console = false;
    SettingsOptions settings;
    LogOptions log;
    // Also carries the --window flag, which RunWith handles apart from the capture options.
    PictureOptions pictures;
};

// The configuration field --set may override, or null.
const EnvConfigField* SceneConfigField(const std::string& key) {
    const EnvConfigField* field = FindEnvConfigField(key);
    // A known field without the kScene bit gives null just like an unknown key, so callers need a
    // single test.
    return field != nullptr && (field->use & EnvConfigField::kScene) != 0 ? field : nullptr;
}

// The last stop signal received, 0 for none. The handler writes it; the end-of-frame hook and the
// code after the loop read it.
std::atomic<int> g_stopSignal{0};

// Stores the number and does nothing else, because little else may be done inside a signal
// handler; the quit itself is requested by the end-of-frame hook in RunWith. A second signal
// overwrites the first.
extern "C" void OnRunStopSignal(int signal) {
    g_stopSignal = signal;
}

// Prints the message and returns status 2, so that a caller can write "return Fail(...)". RunWith
// uses it up to the start of the frame loop; outcomes that end with status 1 go through
// ReportOutcome instead.
int Fail(const std::string& message) {
    PrintError("moonport run: " + message);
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

}  // namespace

// Declared ahead of its definition because the action returned by AddRunVerb calls it.
int RunWith(const RunOptions& options);

// Registers the verb and its options, and returns the command with the action to run for it.
// Parsing writes into the shared RunOptions, and the action later hands them to RunWith. Rules
// between options that the parser can express (excludes, needs, required) are set here; the others
// are tested in RunWith.
Verb AddRunVerb(CLI::App& root) {
    // On the heap and shared, because the options are bound to these fields by reference and are
    // parsed after this function has returned; the action's copy of the pointer keeps them alive.
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd =
        AddVerbCommand(root, "run", "boot the shell from a package's first scene and run the frame loop",
                       kRunAbout, kRunFooter);
    // Not marked as required, since --source can stand in for it; RunWith refuses a run that has
    // neither. The pointer is kept for the exclusion below.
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
                // A validator answers with an empty string for a good value and with the error
                // text otherwise, so the exception is turned into its message. The parsed platform
                // is dropped here; RunWith parses the name again when it sets it.
                try {
                    engine::ParsePlatform(name);
                    return std::string();
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
            },
            ""));
    // The empty default string shows no value in the help, as -1 is merely the marker for "no
    // bound".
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
    cmd->add_option(
           "--input", o->input,
           "play a script of player input by frame: taps, drags, touches, the mouse, the wheel, keys "
           "(positions in capture pixels from the top-left corner; see docs/content.md)")
        ->type_name("FILE")
        ->check(ExistingFile());
    cmd->add_flag("--strict", o->strict, "exit with status 1 when any error line was logged");
    CLI::Option* capture =
        cmd->add_option("--capture", o->pictures.captureDirectory,
                        "write PNG pictures of the cameras' images into DIR (see --capture-frames)")
            ->type_name("DIR");
    // Refused by the parser without --capture, as there would be no directory to write the listed
    // frames to.
    cmd->add_option("--capture-frames", o->pictures.captureFrames,
                    "the frames to capture, for example 1,30,60-90 (default: every 60th frame); a listed "
                    "frame the run does not reach is named in a warning")
        ->type_name("LIST")
        ->needs(capture);
    cmd->add_flag(
        "--window", o->pictures.window,
        "play in a window, in real time: it shows the interface camera's image and takes the mouse, "
        "touches and keys as the player's input; resizing it changes the screen size, closing it "
        "quits; sound goes to the audio device unless engine.audio.output says otherwise; no "
        "display: status 1");
    cmd->add_option(
           "--record-input", o->recordInput,
           "write the player's input (pointer, wheel, keys, screen size) of every frame into FILE, as "
           "an --input script with frame numbers; play it back with --input and the same --fixed-step")
        ->type_name("FILE");
    cmd->add_flag(
        "--fixed-step", o->fixedStep,
        "every frame advances game time by exactly 1/fps, whatever the wall clock does: frame time, "
        "unscaled time, time since start and the routines' waits follow it, and HTTP answers are settled "
        "between frames, so captures, sound and input replays are the same on every machine (network "
        "and HTTP time-outs stay real); frames run as fast as they can, in real time with --window");
    // Tied to --source because hot reload is installed with the result of the source build, which
    // a --package run does not have.
    cmd->add_flag(
           "--watch", o->watch,
           "with --source: apply changes to the tree while the game runs (a changed module is reloaded, "
           "see docs/content.md; layouts, pictures and sounds are rebuilt and load anew at their next "
           "load)")
        ->needs(cmd->get_option("--source"));
    cmd->add_flag("--console", o->console,
                  "read Lua lines on standard input between frames, run them in the game's environment and "
                  "print the result or the error");
    AddSettingsOptions(*cmd, o->settings);
    AddLogOptions(*cmd, o->log);
    // Has to follow AddSettingsOptions: get_option throws for an option that is not registered
    // yet. The text is replaced because this verb also accepts configuration fields of the scene.
    cmd->get_option("--set")->description(
        "override a configuration field of the first scene (for example checkVersion=true) or a setting "
        "(see moonport settings); may be repeated");
    return {cmd, [o] { return RunWith(*o); }};
}

// Runs in stages whose order matters: check the options, apply the overrides, lock the data
// directory, build the source package if there is one, configure the application, install the
// shell and the optional tools, load the scene, run the loop, shut down, and choose the exit
// status. The stages before the loop return early on failure, and each later stage relies on what
// the earlier ones set.
int RunWith(const RunOptions& options) {
    ApplyLogOptions(options.log);
    std::string package = options.package;
    const std::string& data = options.data;
    std::string scene = options.scene;
    std::string platform = options.platform;
    // The parser rules out both options together, but not the absence of both.
    if (package.empty() && options.source.empty()) {
        return Fail("--package or --source is required (see moonport run --help)");
    }
    const long long frames = options.frames;
    const int fps = options.fps;
    // Each fixed step lasts 1/fps seconds, for example 1/60 at the default rate, so a rate of 0,
    // otherwise allowed, gives no step length.
    if (options.fixedStep && fps <= 0) {
        return Fail("--fixed-step needs a frame rate above 0 (--fps)");
    }
    const DialogAnswer dialogs = options.yes  ? DialogAnswer::Yes
                                 : options.no ? DialogAnswer::No
                                              : DialogAnswer::Prompt;
    const bool strict = options.strict;
    // The configuration fields --set may override: flags and numbers must read as such.
    for (const auto& set : options.settings.sets) {
        // Split at the first '=': "checkVersion=true" gives checkVersion and true, and "a=b=c"
        // gives a and "b=c". Without any '=' the whole text is the key and the value is empty,
        // which both checks below refuse.
        const auto eq = set.find('=');
        const std::string key = set.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : set.substr(eq + 1);
        // Null for a key that is not a configuration field of the scene; both tests below are then
        // false and the entry passes this loop unchecked.
        const EnvConfigField* field = SceneConfigField(key);
        // The variant holds a pointer to the EnvConfig member, so the alternative it holds tells
        // the declared type of the field.
        const bool flag = field != nullptr && std::holds_alternative<bool EnvConfig::*>(field->member);
        const bool number =
            field != nullptr && std::holds_alternative<std::int32_t EnvConfig::*>(field->member);
        if (flag && value != "true" && value != "false" && value != "1" && value != "0") {
            return Fail("the configuration field '" + key + "' takes true or false, not '" + value + "'");
        }
        if (number) {
            char* end = nullptr;
            const long long number = std::strtoll(value.c_str(), &end, 10);
            // An empty value needs its own test, because strtoll then stops at the terminator as
            // it does after a full number. "12x" fails on the leftover x. 3000000000 fails on the
            // range, and a number too large even for long long is clamped by strtoll to a limit
            // that also lies outside 32 bits.
            if (value.empty() || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
                return Fail("the configuration field '" + key + "' takes a whole number, not '" + value +
                            "'");
            }
        }
    }
    auto& app = engine::Application::Instance();
    if (std::string problem = ApplySettings(options.settings,
                                            [](const std::string& key, const std::string& value) {
                                                // False tells ApplySettings that the key is not a
                                                // scene field; true means the value has been stored
                                                // as a boot override here.
                                                if (SceneConfigField(key) == nullptr) {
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
    // The listener owns a share of the counter, since nothing here removes it and it may outlive
    // this call. Exceptions count as errors too.
    engine::Log::AddListener([errors](const std::string&, const std::string&, engine::LogLevel level) {
        if (level == engine::LogLevel::Error || level == engine::LogLevel::Exception) {
            ++*errors;
        }
    });
    std::error_code ec;
    // The data directory of a source run holds its built package: inside the tree, every build
    // would find its own output among the sources.
    if (!options.source.empty()) {
        auto folder = [&ec](const std::string& path) {
            // weakly_canonical resolves links in the part of the path that exists and accepts a
            // missing rest, so a data directory that is yet to be created can be compared as well.
            fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
            // A path with a trailing slash has an empty last component; taking the parent turns
            // "/work/tree/" into "/work/tree", so that both spellings compare equal.
            return p.has_filename() ? p : p.parent_path();
        };
        const fs::path tree = folder(options.source);
        const fs::path where = folder(data);
        // Compares whole components, not text: for the tree /work/tree, the directory
        // /work/tree/out matches to the tree's end and is refused, while /work/tree2 differs at
        // the last component and is accepted. The tree itself as data directory is refused too. An
        // empty tree path would match everything, hence the extra test.
        const auto [end, inside] = std::mismatch(tree.begin(), tree.end(), where.begin(), where.end());
        if (end == tree.end() && !tree.empty()) {
            return Fail("Failed to use the data directory '" + data + "': it lies inside the source tree '" +
                        options.source + "'; give --data a folder outside it.");
        }
    }
    fs::create_directories(data, ec);
    // This test decides, whatever create_directories reported, and it overwrites ec. If ec is
    // clear and the test still fails, something other than a directory has that name.
    if (!fs::is_directory(data, ec)) {
        return Fail("Failed to create the data directory '" + data +
                    "': " + (ec ? ec.message() : std::string("a file of that name is in the way")) + ".");
    }
    // One program per data directory, held until this run ends (however it ends); a second one
    // leaves the directory as it found it.
    store::DirectoryLock lock;
    // Comes before the source build, which writes into the data directory. An exception here ends
    // with status 2; a lock held by another process is not an exception but a lock that is not
    // held, reported below with status 1.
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
    // Stays empty for a --package run. Hot reload reads it later, and --watch requires --source,
    // so it is filled by then.
    player::SourcePackage built;
    if (!options.source.empty()) {
        try {
            built = player::BuildSourcePackage(options.source, data);
        } catch (const player::SourceError& e) {
            // No such tree is a usage error; a tree that does not build is a content error.
            if (e.status == 1) {
                ReportOutcome(options.log, e.what());
                return 1;
            }
            return Fail(e.what());
        }
        package = built.package.string();
        // An explicit --platform still wins. Because a name is filled in here, the app.platform
        // setting is not consulted for a source run.
        if (platform.empty()) {
            platform = "windows";  // the desktop path: scripts from the package's Lua folder
        }
        // Written after ApplySettings, so these two replace values that --set gave for the same
        // fields.
        BootOverrides()["checkVersion"] = "false";
        BootOverrides()["enableVFS"] = "false";
    }
    if (!fs::is_directory(package, ec)) {
        return Fail("Failed to open the package directory '" + package + "': it does not exist.");
    }
    // The default lies inside the package, which for a source run is the one just built; a path
    // given with --scene is not joined to the package directory.
    if (scene.empty()) {
        scene = (fs::path(package) / "Start.scene").string();
    }

    // The platform the shell behaves as: --platform, else the "app.platform" setting, else Android.
    try {
        // The option's validator has checked a name from --platform, but not one from the setting,
        // so parsing can still throw here.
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
    if (options.fixedStep) {
        player::FixedStep::Install(options.pictures.window);
    }
    engine::Settings::Open(fs::absolute(data));
    // A person plays in the window: the sound goes where they hear it, unless the run says otherwise.
    if (options.pictures.window && !engine::BuildSettings::Find(engine::audio_defaults::kOutputSetting)) {
        // Relies on ApplySettings having run: an output setting made for this run is found by the
        // test above and kept.
        engine::BuildSettings::Set(std::string(engine::audio_defaults::kOutputSetting), "device");
    }

    if (!options.input.empty()) {
        try {
            engine::InputScript::Install(options.input);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    Shell::Install(ShellOptions{dialogs, OutputStream("UpdateWindow", stdout), OutputStream("App", stdout)});
    Shell::CheckHooks();
    try {
        PictureOptions pictures = options.pictures;
        // The copy leaves the window out because it is opened separately below, where a failure
        // ends with status 1 instead of the 2 used for the pictures and the recorder.
        pictures.window = false;
        InstallPictures(pictures);
        if (!options.recordInput.empty()) {
            engine::InputRecorder::Start(options.recordInput);
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    if (options.pictures.window) {
        try {
            engine::render::InstallWindow("Moonport");
        } catch (const std::exception& e) {
            // Never a run that ends well having shown nothing.
            ReportOutcome(options.log, std::string("cannot play in a window: ") + e.what());
            return 1;
        }
    }
    if (options.watch) {
        try {
            player::HotReload::Install(built);
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    if (options.console) {
        // 0 is the file descriptor of standard input.
        player::LuaConsole::Install(0, stdout);
    }

    // Last of the set-up steps, so that the scene is loaded with the platform, paths, overrides
    // and hooks already in place.
    try {
        engine::SceneFile::Load(scene);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // SIGINT and SIGTERM end the run at the end of the current frame, as a quit would.
    g_stopSignal = 0;
    // The braces zero the structure, so sa_flags has no SA_RESTART and a blocking system call can
    // return early with EINTR when a signal arrives.
    struct sigaction action {};
    action.sa_handler = OnRunStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    app.AddFrameHook(engine::FramePhase::EndOfFrame, [&app] {
        // An earlier quit request is left alone, so the signal does not replace its code. SIGINT
        // is 2 and gives 130; SIGTERM is 15 and gives 143.
        if (g_stopSignal.load() != 0 && !app.quitRequested()) {
            app.Quit(128 + g_stopSignal.load());
        }
    });

    long long ran = engine::FrameLoop::Run(frames);
    FinishPictures();
    engine::AudioMixer::Instance().CloseOutput();  // a sound file fades out its end
    // From here a further signal ends the process at once, so a slow shutdown can still be
    // interrupted. It also means that the value read below no longer changes.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const int signal = g_stopSignal.load();
    char longest[32];
    // Seconds to milliseconds with one decimal: 0.01672 becomes "16.7".
    std::snprintf(longest, sizeof longest, "%.1f", app.longestFrameSeconds() * 1000.0);
    engine::render::CloseWindow();
    engine::InputRecorder::Stop();
    const long long late = app.lateFrames();
    // Reads, for example, "[App] Stopped after 300 frames (longest frame 18.2 ms, 2 over the frame
    // budget) on SIGINT."; the budget and signal parts are left out when they do not apply. A
    // signal that is not SIGINT must be SIGTERM, as the handler is installed for just these two.
    engine::Log::Info(
        "[App] Stopped after " + std::to_string(ran) + " frames (longest frame " + longest + " ms" +
        (late > 0 ? ", " + std::to_string(late) + " over the frame budget" : std::string()) + ")" +
        (signal != 0 ? std::string(" on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") : "") + ".");
    engine::Request::Shutdown();
    // Lines logged by other threads reach the error counter through this call, so it has to come
    // before the --strict test below.
    engine::Log::DeliverPending();
    engine::Log::FlushRepeats();

    // Tested before the quit code, so a signal decides the status even if a script had already
    // asked to quit with another code.
    if (signal != 0) {
        return 128 + signal;
    }
    // Quitting with code 0 does not return here: the run must still have reached the game, so a
    // Quit(0) during start-up ends with status 1.
    if (app.quitRequested() && app.exitCode() != 0) {
        return app.exitCode();
    }
    // Several of the causes below can hold at once, so the first match is reported: specific ones
    // come before the general quit, and the plain "start-up stopped" is what remains.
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
            // The test for frames >= 0 is needed because an unbounded run has frames at -1, and
            // any number of frames run would count as having reached that.
            why = "the frame bound came first (still starting or updating)";
        } else {
            why = "start-up stopped";
        }
        ReportOutcome(options.log, "the shell did not reach the game: " + why + ".");
        return 1;
    }
    // Tested last, so --strict can turn a run that would end with 0 into a failure but does not
    // hide a more telling status. The text reads "1 error line" or "3 error lines".
    if (strict && *errors > 0) {
        ReportOutcome(options.log, std::to_string(*errors) + " error line" + (*errors == 1 ? "" : "s") +
                                       " logged (--strict).");
        return 1;
    }
    return 0;
}

}  // namespace moonport::app
