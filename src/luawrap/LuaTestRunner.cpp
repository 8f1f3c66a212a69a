/*
 * Drives the engine and a Lua environment from a plain loop, so that cases written in Lua can step
 * the game frame by frame and check what it did. Run collects the files and hands them one by one
 * to RunFile, which swaps in a clock, a bundle source and an environment, lets the file register
 * its cases, calls them in order and puts the hooks back. The native helpers, the log listener and
 * RunFile share one Context per file. Helpers that pass time end up in RunFrame, so input is set
 * first and a frame is run after it.
 */
#include "luawrap/LuaTestRunner.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "boot/BootComponents.h"
#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/io/Request.h"
#include "engine/loop/FrameLoop.h"
#include "engine/widgets/UiComponents.h"
#include "lua/LuaManager.h"
#include "lua/ScriptReload.h"
#include "lua/bind/Binding.h"
#include "luawrap/Wrappers.h"
#include "util/TimingHelpers.h"

namespace moonport {
namespace fs = std::filesystem;
namespace {

constexpr double kFrame = 1.0 / 60.0;
// Counts frames, not real time: 2000 frames of 1/60 s are about 33 seconds on the manual clock,
// however long they take to run.
constexpr int kDefaultWaitFrames = 2000;

// The helpers written in Lua; the chunk answers the table of registered cases.
const char* kPrelude = R"lua(
local cases = {}
local function describe(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
function test(name, fn)
  if type(name) ~= "string" or type(fn) ~= "function" then
    error("test(name, fn) takes a name and a function", 2)
  end
  cases[#cases + 1] = {name = name, fn = fn}
end
function expect(cond, message)
  if not cond then error(message or "expectation failed", 2) end
end
function expect_eq(actual, expected, message)
  if actual ~= expected then
    error(string.format("%sexpected %s, got %s", message and (message .. ": ") or "",
                        describe(expected), describe(actual)), 2)
  end
end
function expect_error(fn, text)
  local ok, err = pcall(fn)
  if ok then error("expected an error containing '" .. text .. "', none was raised", 2) end
  err = tostring(err)
  if not string.find(err, text, 1, true) then
    error("expected an error containing '" .. text .. "', got: " .. err, 2)
  end
end
return cases
)lua";

// One file's state. The native helpers and the log listener hold it by reference, so it must live
// until the listener is removed and the Lua environment is shut down.
struct Context {
    // The same object the application was given, so advancing it here is what moves engine time.
    std::shared_ptr<engine::ManualClock> clock;
    std::vector<std::string> lines;  // the current case's log lines
    // Set while a frame runs. Frames call script functions, and through this flag RunFrames and
    // WaitUntil refuse to start a frame inside another one.
    bool inFrames = false;
    std::string scriptsDir;
    std::unique_ptr<ScriptReloader> reloader;  // with SetWatch
};

// The k-th argument (from 1) of the helper `fn`; a missing one is `fallback` when given. A wrong
// one fails as Lua's own argument checks word it.
const lua::Value& Arg(const lua::Values& args, std::size_t k, const char* fn, const char* expected,
                      bool optional) {
    // Stands in for an argument past the end of the list. It is static because the function
    // answers a reference, which would otherwise point at a dead local.
    static const lua::Value kNil;
    const lua::Value& v = k <= args.size() ? args[k - 1] : kNil;
    // Nil and missing are treated alike: both take the fallback when there is one, so frames(nil,
    // 0.5) runs one frame of 0.5 seconds, and without one both fail with "got no value". Any
    // expected text other than "string" is checked as a number.
    const bool fits =
        v.IsNil() ? optional : (std::string_view(expected) == "string" ? v.IsString() : v.IsNumber());
    if (!fits) {
        throw lua::ScriptError("bad argument #" + std::to_string(k) + " to '" + fn + "' (" + expected +
                               " expected, got " + (v.IsNil() ? "no value" : lua::TypeName(v.type())) + ")");
    }
    return v;
}
double Number(const lua::Values& args, std::size_t k, const char* fn, std::optional<double> fallback = {}) {
    const lua::Value& v = Arg(args, k, fn, "number", fallback.has_value());
    // Arg has already thrown for a nil without a fallback, so the dereference is only reached when
    // the fallback holds a value.
    return v.IsNil() ? *fallback : v.AsNumber();
}
std::int64_t Integer(const lua::Values& args, std::size_t k, const char* fn,
                     std::optional<std::int64_t> fallback = {}) {
    const lua::Value& v = Arg(args, k, fn, "number", fallback.has_value());
    return v.IsNil() ? *fallback : v.AsInteger();
}
std::string Text(const lua::Values& args, std::size_t k, const char* fn) {
    return Arg(args, k, fn, "string", false).AsString();
}

// Changed modules are reloaded first and the clock moves next, so the frame runs the new code at
// the new time. Callers set inFrames around this call and clear it even when it throws.
void RunFrame(Context& ctx, double dt) {
    if (ctx.reloader) {
        ctx.reloader->Poll();
    }
    ctx.clock->Advance(dt);
    engine::FrameLoop::RunFrame();
}

// Runs `count` frames of `dt`; throws when called from inside a frame (a script callback).
void RunFrames(Context& ctx, std::int64_t count, double dt) {
    if (ctx.inFrames) {
        throw lua::ScriptError("frames and input helpers cannot run inside a frame");
    }
    ctx.inFrames = true;
    try {
        // A zero or negative count runs no frame.
        for (std::int64_t i = 0; i < count; ++i) {
            RunFrame(ctx, dt);
        }
    } catch (...) {
        // Without this a frame that throws in one case would make later helpers in the same file
        // fail as nested calls.
        ctx.inFrames = false;
        throw;
    }
    ctx.inFrames = false;
}

// Pointer input goes through the engine's input, as a finger (id 0): the event system sees it
// when the next frame starts. Positions are capture pixels, from the top-left corner.
engine::Vector2 ScreenPoint(double x, double y) {
    // The engine's y grows upwards, so it is flipped: on a screen 720 high, (10, 100) becomes (10,
    // 620).
    const auto height = static_cast<float>(engine::Application::Instance().screenHeight());
    return {static_cast<float>(x), height - static_cast<float>(y)};
}

void Touch(engine::Vector2 at) {
    engine::Input::SetTouches({engine::Touch{0, at, 1}});
}

// wait_until(condition [, frames [, what]]): runs frames until condition() is true (at most
// `frames`, default 2000) and answers true; the failure names `what`, else where the condition
// is defined.
lua::Values WaitUntil(Context& ctx, const lua::Values& args) {
    // Checked by hand, since Arg knows only strings and numbers.
    if (args.empty() || !args[0].IsRef() || !args[0].AsRef().IsFunction()) {
        throw lua::ScriptError(std::string("bad argument #1 to 'wait_until' (function expected, got ") +
                               (args.empty() ? "no value" : lua::TypeName(args[0].type())) + ")");
    }
    const lua::Ref& condition = args[0].AsRef();
    const std::int64_t maxFrames = Integer(args, 2, "wait_until", kDefaultWaitFrames);
    // A third argument that is not a string is ignored, and the failure then names the place of
    // the condition.
    const std::string what = args.size() >= 3 && args[2].IsString()
                                 ? args[2].AsString()
                                 : "the condition at " + LuaManager::luaEnv->DefinedAt(condition);
    // The condition itself is called with the flag off, so it may use helpers that run frames;
    // those frames do not count towards maxFrames.
    if (ctx.inFrames) {
        throw lua::ScriptError("wait_until() cannot run inside a frame");
    }
    // The condition is tested before each frame and once more after the last. With a limit of 2 it
    // is called at most three times around two frames; with 0 it is called once and no frame runs.
    for (std::int64_t i = 0;; ++i) {
        bool done = false;
        try {
            const lua::Values results = condition.Call({});
            // A condition that returns nothing counts as false.
            done = !results.empty() && results.front().Truthy();
        } catch (const lua::LuaError& e) {
            throw lua::ScriptError(e.what());  // the condition's error with its traceback
        }
        if (done) {
            return {true};
        }
        if (i >= maxFrames) {
            throw lua::ScriptError("wait_until: " + what + " was still false after " +
                                   std::to_string(maxFrames) + " frames");
        }
        // Only real time passes here, which transfers and worker threads need; the manual clock
        // stands still until RunFrame below.
        if (engine::Request::ActiveCount() > 0) {
            engine::Request::WaitForActivity(20);  // lets loopback transfers progress
        } else {
            std::this_thread::yield();  // lets worker threads (connects) run
        }
        ctx.inFrames = true;
        try {
            RunFrame(ctx, kFrame);
        } catch (...) {
            ctx.inFrames = false;
            throw;
        }
        ctx.inFrames = false;
    }
}

// The helpers every test file sees as globals, besides those of the prelude.
void InstallHelpers(lua::State& lua, Context& ctx) {
    using Args = const lua::Values&;
    auto add = [&lua](const char* name, lua::State::NativeFunction fn) {
        lua.SetGlobal(name, lua::Value(lua.NewFunction(std::move(fn))));
    };
    // frames([n [, dt]]): n frames (default 1) of dt seconds (default 1/60).
    add("frames", [&ctx](Args args) -> lua::Values {
        RunFrames(ctx, Integer(args, 1, "frames", 1), Number(args, 2, "frames", kFrame));
        return {};
    });
    add("wait_until", [&ctx](Args args) { return WaitUntil(ctx, args); });
    // logged(text): how many of the case's log lines contain text.
    add("logged", [&ctx](Args args) -> lua::Values {
        // A line counts once however often the text occurs in it, and the text is matched
        // literally, not as a Lua pattern.
        const std::string needle = Text(args, 1, "logged");
        return {static_cast<std::int64_t>(
            std::count_if(ctx.lines.begin(), ctx.lines.end(),
                          [&](const auto& line) { return line.find(needle) != std::string::npos; }))};
    });
    // tap(x, y): the finger goes down (one frame) and up again (one frame).
    add("tap", [&ctx](Args args) -> lua::Values {
        // The finger needs a frame of its own while down: touches are seen when a frame starts, so
        // lifting it before running one would hide the tap.
        Touch(ScreenPoint(Number(args, 1, "tap"), Number(args, 2, "tap")));
        RunFrames(ctx, 1, kFrame);
        engine::Input::ClearTouches();
        RunFrames(ctx, 1, kFrame);
        return {};
    });
    // drag(x, y, dx, dy [, frames]): down at (x, y) for a frame, moved by (dx, dy) in even steps
    // over `frames` frames (default 10), then up (one frame).
    add("drag", [&ctx](Args args) -> lua::Values {
        const double x = Number(args, 1, "drag"), y = Number(args, 2, "drag");
        const double dx = Number(args, 3, "drag"), dy = Number(args, 4, "drag");
        const std::int64_t steps = Integer(args, 5, "drag", 10);
        // Rejected before the finger goes down, since the step count is a divisor below.
        if (steps < 1) {
            throw lua::ScriptError("drag() takes at least 1 frame");
        }
        Touch(ScreenPoint(x, y));
        RunFrames(ctx, 1, kFrame);
        for (std::int64_t i = 1; i <= steps; ++i) {
            // Each position is computed from the start, so rounding does not add up and the last
            // one has k exactly 1. For example, drag(100, 50, 40, 0, 4) visits x = 110, 120, 130
            // and 140, in six frames with the ones for down and up.
            const double k = static_cast<double>(i) / static_cast<double>(steps);
            Touch(ScreenPoint(x + dx * k, y + dy * k));
            RunFrames(ctx, 1, kFrame);
        }
        engine::Input::ClearTouches();
        RunFrames(ctx, 1, kFrame);
        return {};
    });
    // press(x, y) and move(x, y) put the finger there, release() lifts it; each runs one frame.
    for (const char* name : {"press", "move"}) {
        // Both names do the same; the name only words argument errors. It points at a string
        // literal, so the stored closure can keep the pointer.
        add(name, [&ctx, name](Args args) -> lua::Values {
            Touch(ScreenPoint(Number(args, 1, name), Number(args, 2, name)));
            RunFrames(ctx, 1, kFrame);
            return {};
        });
    }
    add("release", [&ctx](Args) -> lua::Values {
        engine::Input::ClearTouches();
        RunFrames(ctx, 1, kFrame);
        return {};
    });
    // key(name): a named key ("escape", "return", "left", ...) pressed for one frame.
    add("key", [&ctx](Args args) -> lua::Values {
        engine::Input::PressKey(Text(args, 1, "key"));
        RunFrames(ctx, 1, kFrame);
        return {};
    });
    // pixel(x, y): the screen image's pixel in capture coordinates (from the top-left), as a Color.
    add("pixel", [](Args args) -> lua::Values {
        const std::int64_t x = Integer(args, 1, "pixel"), y = Integer(args, 2, "pixel");
        const engine::RenderTexture& screen = engine::ScreenImage();
        // Checked on the 64-bit values, so the casts to int below cannot wrap a huge coordinate
        // back into the image.
        if (x < 0 || y < 0 || x >= screen.width() || y >= screen.height()) {
            throw lua::ScriptError("pixel(" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") is outside the " + std::to_string(screen.width()) + "x" +
                                   std::to_string(screen.height()) + " screen");
        }
        return {lua::bind::CopyValue(
            screen.GetPixel(static_cast<int>(x), screen.height() - 1 - static_cast<int>(y)))};
    });
    add("scripts_dir", [&ctx](Args) -> lua::Values {
        // An unset folder answers nil, because an empty string would be true in a Lua condition.
        return {ctx.scriptsDir.empty() ? lua::Value() : lua::Value(ctx.scriptsDir)};
    });
}

// A snapshot of the root objects, looked up by address. RunFile compares one from before a case
// with one from after it; the pointers own nothing.
std::set<engine::GameObject*> Roots() {
    const auto roots = engine::SceneManager::AllRootObjects();
    return {roots.begin(), roots.end()};
}

// Calls a function; answers its error (the message and the traceback), if any.
std::optional<std::string> ProtectedCall(const lua::Ref& function) {
    // Only lua::LuaError becomes an answer. Other exceptions pass through to RunFile, where they
    // end the whole file.
    try {
        function.Call({});
    } catch (const lua::LuaError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The shell's script-bundle source over a folder: bundle "lua/<family>.bndlpak" is the family's
// sub-folder (any letter case), a module's asset its file.
LuaManager::BundleSource FolderSource(const fs::path& dir) {
    LuaManager::BundleSource source;
    // Files are read when asked for, so there is nothing to preload or to drop.
    source.preload = [](const std::string&) {};
    source.clear = [] {};
    // The folder is captured by value because LuaManager keeps the source after this function has
    // returned.
    source.load = [dir](const std::string& bundle, const std::string& asset) -> std::optional<engine::Bytes> {
        std::string family = bundle;
        const std::string prefix = Lower(LuaManager::luaDir);
        // If luaDir is "Lua/", "lua/core.bndlpak" becomes "core.bndlpak" and then "core", which
        // finds a folder named Core. A name without the prefix or without a dot keeps that part as
        // it is.
        if (family.rfind(prefix, 0) == 0) {
            family = family.substr(prefix.size());
        }
        family = family.substr(0, family.find('.'));
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty loop and so nullopt
        // instead of an exception.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            // Only the folder's name is lowered here, so the bundle name has to arrive in lower
            // case to match.
            if (entry.is_directory() && Lower(entry.path().filename().string()) == family) {
                return LuaManager::ReadFile(asset, entry.path().string() + "/");
            }
        }
        return std::nullopt;
    };
    return source;
}

}  // namespace

// Counted anew from the results on each call. A file that broke off is among them as a failed
// "(file)" entry.
int LuaTestRunner::failures() const {
    return static_cast<int>(
        std::count_if(results_.begin(), results_.end(), [](auto& r) { return !r.passed; }));
}

// Gathers the files of all paths before running the first. A bad path is reported and turns the
// answer to false, but the other paths still run; a file named twice runs twice.
bool LuaTestRunner::Run(const std::vector<fs::path>& paths) {
    engine::Log::SetMainThread();
    bool ok = true;
    std::vector<fs::path> files;
    for (const fs::path& path : paths) {
        // The overloads with an error code answer false for a missing path, which leads to the
        // message below instead of an exception.
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(path, ec)) {
                if (entry.is_regular_file() && entry.path().extension() == ".lua") {
                    found.push_back(entry.path());
                }
            }
            // Directory iteration has no specified order; sorting keeps runs comparable.
            std::sort(found.begin(), found.end());
            if (found.empty()) {
                out_ << "No Lua test files in '" << path.string() << "'.\n";
                ok = false;
            }
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        } else {
            out_ << "Failed to run the Lua tests '" << path.string() << "': no such file or directory.\n";
            ok = false;
        }
    }
    for (const fs::path& file : files) {
        // RunFile stands on the left so that it is called even when ok is already false. The other
        // way round, && would skip the files after the first failure.
        ok = RunFile(file) && ok;
    }
    const auto count = results_.size();
    out_ << count << " case" << (count == 1 ? "" : "s") << " from " << files.size() << " file"
         << (files.size() == 1 ? "" : "s") << ": " << (count - static_cast<std::size_t>(failures()))
         << " passed, " << failures() << " failed.\n";
    // A filter that selects nothing tests nothing: a misspelt one must not pass a CI run.
    if (!filter_.empty() && count == 0 && !files.empty()) {
        out_ << "No case matches --filter '" << filter_ << "'.\n";
        ok = false;
    }
    return ok && failures() == 0;
}

// Sets up the engine and a Lua environment for one file, runs its cases and tears both down again.
// Answers false when a case failed or the file broke off; the details go to results_.
bool LuaTestRunner::RunFile(const fs::path& file) {
    const std::string fileName = file.filename().string();
    auto& app = engine::Application::Instance();
    Context ctx;
    ctx.clock = std::make_shared<engine::ManualClock>();
    app.SetClock(ctx.clock);
    engine::FrameLoop::Reset();
    // Scripts that ask for the platform get Android, whatever machine runs the tests.
    app.SetPlatform(engine::Platform::Android);
    // The component types scenes and scripts can place.
    RegisterBootComponents();
    engine::RegisterUiComponents();
    RegisterTimingHelpers();

    // Saved before the first change, so that finish can put the program's own hooks back.
    auto previousHook = LuaManager::onEnvironmentCreated;
    auto previousSource = LuaManager::bundleSource;
    // Without a scripts folder an empty source replaces the program's own, so modules do not come
    // from there by accident.
    LuaManager::bundleSource = scriptsDir_.empty() ? LuaManager::BundleSource{} : FolderSource(scriptsDir_);
    // Closes an environment the program may have left open before a new one is created.
    LuaManager::Shutdown();
    // The program's own environment hook when it installed one (bindings, code patch), else the
    // bindings alone.
    if (!LuaManager::onEnvironmentCreated) {
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
    }
    // With stderr muted below, these lines are the record of the log: logged() searches them and a
    // failed case prints them.
    int listener = engine::Log::AddListener(
        [&ctx](const std::string& text, const std::string&, engine::LogLevel) { ctx.lines.push_back(text); });
    engine::Log::MuteStderr();

    bool ok = true;
    // Undoes the setup on success and failure alike, since the catch below does not rethrow. The
    // listener and the environment must go before ctx does, because both refer to it.
    auto finish = [&] {
        engine::Log::UnmuteStderr();
        engine::Log::RemoveListener(listener);
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = previousHook;
        LuaManager::bundleSource = previousSource;
        engine::FrameLoop::Reset();
    };
    try {
        LuaManager::CreateEnvironment();
        LuaManager::isLoad = true;
        ctx.scriptsDir = scriptsDir_.string();
        // Watching has no effect without a scripts folder.
        if (watch_ && !scriptsDir_.empty()) {
            ctx.reloader = std::make_unique<ScriptReloader>(scriptsDir_);
        }
        lua::State& lua = *LuaManager::luaEnv;
        InstallHelpers(lua, ctx);
        const lua::Values prelude = lua.DoString(kPrelude, "=prelude");
        // This is the very table that test() appends to, so it is still empty here and is read
        // after the file has run.
        const lua::Ref cases = prelude.front().AsRef();

        // The file registers its cases.
        if (auto error = ProtectedCall(lua.CompileFile(file.string()))) {
            throw std::runtime_error(*error);
        }

        // The list is taken once, so a test() call made inside a running case adds nothing to this
        // run.
        const lua::Values registered = lua.ArrayItems(cases);
        for (const lua::Value& entry : registered) {
            const lua::Ref& testCase = entry.AsRef();
            LuaTestResult result{fileName, lua.GetField(testCase, "name").AsString(), false, {}};
            // Plain, case-sensitive matching. A case left out gets no result, so it counts neither
            // as passed nor as failed.
            if (!filter_.empty() && result.name.find(filter_) == std::string::npos) {
                continue;
            }
            // This happens after the file's chunk has run, so an Update defined at the top of the
            // file is gone as well: a case that needs one must set it itself. Other globals stay
            // from case to case, as the environment belongs to the whole file.
            for (const char* global :
                 {"Update", "LateUpdate", "FixedUpdate", "GDispatchNotify", "Game", "Network"}) {
                lua.SetGlobal(global, lua::Value());
            }
            ctx.lines.clear();
            engine::Time::SetTimeScale(1);
            engine::Input::ClearTouches();
            // Taken before the LuaUpdater is created, so that object counts as the case's own and
            // is destroyed with the rest; the next case gets a new one.
            const auto before = Roots();
            engine::GameObject::Create("LuaUpdater")->AddComponent<LuaUpdater>();
            out_ << "[ RUN      ] " << fileName << ": " << result.name << "\n";
            auto error = ProtectedCall(lua.GetField(testCase, "fn").AsRef());
            // Roots() answers a copy, so destroying objects does not disturb the loop. This runs
            // for failed cases too.
            for (engine::GameObject* root : Roots()) {
                if (before.count(root) == 0) {
                    engine::DestroyImmediate(root);
                }
            }
            result.passed = !error.has_value();
            if (result.passed) {
                out_ << "[       OK ] " << fileName << ": " << result.name << "\n";
            } else {
                result.error = *error;
                out_ << "[  FAILED  ] " << fileName << ": " << result.name << "\n" << result.error << "\n";
                for (const std::string& line : ctx.lines) {
                    out_ << "  log: " << line << "\n";
                }
                ok = false;
            }
            results_.push_back(std::move(result));
        }
        // Looks at what was registered, not at what ran: a file whose cases are all filtered out
        // is no error here, and Run reports a filter that matched nothing at all.
        if (registered.empty()) {
            throw std::runtime_error("the file registers no test(name, fn) cases");
        }
    } catch (const std::exception& e) {
        // Results of cases that finished earlier are kept. A case that was running when the
        // exception came has no entry under its own name, and the remaining ones do not run.
        results_.push_back({fileName, "(file)", false, e.what()});
        out_ << "[  FAILED  ] " << fileName << "\n" << e.what() << "\n";
        ok = false;
    }
    // The Lua references above live inside the try block, so they are released before the
    // environment is shut down here.
    finish();
    return ok;
}

}  // namespace moonport
