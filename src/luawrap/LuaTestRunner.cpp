#include "luawrap/LuaTestRunner.h"

#include <lua.hpp>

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
#include "lua/LuaStack.h"
#include "lua/ScriptReload.h"
#include "lua/bind/Binding.h"
#include "luawrap/Wrappers.h"
#include "util/TimingHelpers.h"

namespace moonport {
namespace fs = std::filesystem;
namespace {

constexpr double kFrame = 1.0 / 60.0;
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

struct Context {
    std::shared_ptr<engine::ManualClock> clock;
    std::vector<std::string> lines;  // the current case's log lines
    bool inFrames = false;
    std::string scriptsDir;
    std::unique_ptr<ScriptReloader> reloader;  // with SetWatch
};

Context* ContextOf(lua_State* L) {
    return static_cast<Context*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void RunFrame(Context& ctx, double dt) {
    if (ctx.reloader) {
        ctx.reloader->Poll();
    }
    ctx.clock->Advance(dt);
    engine::FrameLoop::RunFrame();
}

// Runs `count` frames of `dt`; throws when called from inside a frame (a script callback).
void RunFrames(Context& ctx, lua_Integer count, lua_Number dt) {
    if (ctx.inFrames) {
        throw lua::ScriptError("frames and input helpers cannot run inside a frame");
    }
    ctx.inFrames = true;
    try {
        for (lua_Integer i = 0; i < count; ++i) {
            RunFrame(ctx, dt);
        }
    } catch (...) {
        ctx.inFrames = false;
        throw;
    }
    ctx.inFrames = false;
}

int Frames(lua_State* L) {
    Context* ctx = ContextOf(L);
    lua_Integer count = luaL_optinteger(L, 1, 1);
    lua_Number dt = luaL_optnumber(L, 2, kFrame);
    return lua::Guarded(L, [ctx, count, dt]() -> int {
        RunFrames(*ctx, count, dt);
        return 0;
    });
}

// Pointer input goes through the engine's input, as a finger (id 0): the event system sees it
// when the next frame starts. Positions are capture pixels, from the top-left corner.
engine::Vector2 ScreenPoint(lua_Number x, lua_Number y) {
    const auto height = static_cast<float>(engine::Application::Instance().screenHeight());
    return {static_cast<float>(x), height - static_cast<float>(y)};
}

void Touch(engine::Vector2 at) {
    engine::Input::SetTouches({engine::Touch{0, at, 1}});
}

// tap(x, y): the finger goes down (one frame) and up again (one frame).
int Tap(lua_State* L) {
    Context* ctx = ContextOf(L);
    const engine::Vector2 at = ScreenPoint(luaL_checknumber(L, 1), luaL_checknumber(L, 2));
    return lua::Guarded(L, [ctx, at]() -> int {
        Touch(at);
        RunFrames(*ctx, 1, kFrame);
        engine::Input::ClearTouches();
        RunFrames(*ctx, 1, kFrame);
        return 0;
    });
}

// drag(x, y, dx, dy [, frames]): down at (x, y) for a frame, moved by (dx, dy) in even steps over
// `frames` frames (default 10), then up (one frame).
int Drag(lua_State* L) {
    Context* ctx = ContextOf(L);
    const lua_Number x = luaL_checknumber(L, 1), y = luaL_checknumber(L, 2);
    const lua_Number dx = luaL_checknumber(L, 3), dy = luaL_checknumber(L, 4);
    const lua_Integer steps = luaL_optinteger(L, 5, 10);
    return lua::Guarded(L, [ctx, x, y, dx, dy, steps]() -> int {
        if (steps < 1) {
            throw lua::ScriptError("drag() takes at least 1 frame");
        }
        Touch(ScreenPoint(x, y));
        RunFrames(*ctx, 1, kFrame);
        for (lua_Integer i = 1; i <= steps; ++i) {
            const lua_Number k = static_cast<lua_Number>(i) / static_cast<lua_Number>(steps);
            Touch(ScreenPoint(x + dx * k, y + dy * k));
            RunFrames(*ctx, 1, kFrame);
        }
        engine::Input::ClearTouches();
        RunFrames(*ctx, 1, kFrame);
        return 0;
    });
}

// press(x, y) and move(x, y) put the finger there, release() lifts it; each runs one frame.
int Press(lua_State* L) {
    Context* ctx = ContextOf(L);
    const engine::Vector2 at = ScreenPoint(luaL_checknumber(L, 1), luaL_checknumber(L, 2));
    return lua::Guarded(L, [ctx, at]() -> int {
        Touch(at);
        RunFrames(*ctx, 1, kFrame);
        return 0;
    });
}

int Release(lua_State* L) {
    Context* ctx = ContextOf(L);
    return lua::Guarded(L, [ctx]() -> int {
        engine::Input::ClearTouches();
        RunFrames(*ctx, 1, kFrame);
        return 0;
    });
}

// key(name): a named key ("escape", "return", "left", ...) pressed for one frame.
int Key(lua_State* L) {
    Context* ctx = ContextOf(L);
    luaL_checkstring(L, 1);
    return lua::Guarded(L, [L, ctx]() -> int {
        engine::Input::PressKey(std::string(lua::ToStringView(L, 1)));
        RunFrames(*ctx, 1, kFrame);
        return 0;
    });
}

// pixel(x, y): the screen image's pixel in capture coordinates (from the top-left), as a Color.
int Pixel(lua_State* L) {
    const lua_Integer x = luaL_checkinteger(L, 1), y = luaL_checkinteger(L, 2);
    return lua::Guarded(L, [L, x, y]() -> int {
        const engine::RenderTexture& screen = engine::ScreenImage();
        if (x < 0 || y < 0 || x >= screen.width() || y >= screen.height()) {
            throw lua::ScriptError("pixel(" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") is outside the " + std::to_string(screen.width()) + "x" +
                                   std::to_string(screen.height()) + " screen");
        }
        lua::bind::PushCopy(L,
                            screen.GetPixel(static_cast<int>(x), screen.height() - 1 - static_cast<int>(y)));
        return 1;
    });
}

int WaitUntil(lua_State* L) {
    Context* ctx = ContextOf(L);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_Integer maxFrames = luaL_optinteger(L, 2, kDefaultWaitFrames);
    // Nothing with a destructor may live in this frame: the Lua error of a failed wait jumps over it.
    return lua::Guarded(L, [L, ctx, maxFrames]() -> int {
        // What the failure names: the caller's description, else where the condition is defined.
        std::string what;
        if (lua_type(L, 3) == LUA_TSTRING) {
            what = lua::ToStringView(L, 3);
        } else {
            lua_Debug info{};
            lua_pushvalue(L, 1);
            lua_getinfo(L, ">S", &info);
            what = std::string("the condition at ") + info.short_src + ":" + std::to_string(info.linedefined);
        }
        if (ctx->inFrames) {
            throw lua::ScriptError("wait_until() cannot run inside a frame");
        }
        for (lua_Integer i = 0;; ++i) {
            lua_pushcfunction(L, lua::MessageHandler);
            lua_pushvalue(L, 1);
            if (lua_pcall(L, 0, 1, -2) != LUA_OK) {
                std::string message(lua::ToStringView(L, -1));
                lua_pop(L, 2);
                throw lua::ScriptError(message);
            }
            bool done = lua_toboolean(L, -1) != 0;
            lua_pop(L, 2);
            if (done) {
                lua_pushboolean(L, 1);
                return 1;
            }
            if (i >= maxFrames) {
                throw lua::ScriptError("wait_until: " + what + " was still false after " +
                                       std::to_string(maxFrames) + " frames");
            }
            if (engine::Request::ActiveCount() > 0) {
                engine::Request::WaitForActivity(20);  // lets loopback transfers progress
            } else {
                std::this_thread::yield();  // lets worker threads (connects) run
            }
            ctx->inFrames = true;
            try {
                RunFrame(*ctx, kFrame);
            } catch (...) {
                ctx->inFrames = false;
                throw;
            }
            ctx->inFrames = false;
        }
    });
}

int ScriptsDir(lua_State* L) {
    Context* ctx = ContextOf(L);
    if (ctx->scriptsDir.empty()) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, ctx->scriptsDir.data(), ctx->scriptsDir.size());
    }
    return 1;
}

int Logged(lua_State* L) {
    Context* ctx = ContextOf(L);
    std::string needle(luaL_checkstring(L, 1));
    lua_Integer count = 0;
    for (const std::string& line : ctx->lines) {
        if (line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    lua_pushinteger(L, count);
    return 1;
}

std::set<engine::GameObject*> Roots() {
    std::set<engine::GameObject*> roots;
    for (engine::Scene* scene : engine::SceneManager::AllScenes()) {
        for (engine::GameObject* root : scene->GetRootGameObjects()) {
            roots.insert(root);
        }
    }
    return roots;
}

// Calls the function on top of the stack with the traceback handler; answers the error text.
std::optional<std::string> ProtectedCall(lua_State* L) {
    int function = lua_gettop(L);
    lua_pushcfunction(L, lua::MessageHandler);
    lua_insert(L, function);
    int rc = lua_pcall(L, 0, 0, function);
    std::optional<std::string> error;
    if (rc != LUA_OK) {
        error = std::string(lua::ToStringView(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);  // the handler
    return error;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The shell's script-bundle source over a folder: bundle "lua/<family>.bndlpak" is the family's
// sub-folder (any letter case), a module's asset its file.
LuaManager::BundleSource FolderSource(const fs::path& dir) {
    LuaManager::BundleSource source;
    source.preload = [](const std::string&) {};
    source.clear = [] {};
    source.load = [dir](const std::string& bundle, const std::string& asset) -> std::optional<engine::Bytes> {
        std::string family = bundle;
        const std::string prefix = Lower(LuaManager::luaDir);
        if (family.rfind(prefix, 0) == 0) {
            family = family.substr(prefix.size());
        }
        family = family.substr(0, family.find('.'));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.is_directory() && Lower(entry.path().filename().string()) == family) {
                return LuaManager::ReadFile(asset, entry.path().string() + "/");
            }
        }
        return std::nullopt;
    };
    return source;
}

}  // namespace

int LuaTestRunner::failures() const {
    return static_cast<int>(
        std::count_if(results_.begin(), results_.end(), [](auto& r) { return !r.passed; }));
}

bool LuaTestRunner::Run(const std::vector<fs::path>& paths) {
    engine::Log::SetMainThread();
    bool ok = true;
    std::vector<fs::path> files;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(path, ec)) {
                if (entry.is_regular_file() && entry.path().extension() == ".lua") {
                    found.push_back(entry.path());
                }
            }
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
        ok = RunFile(file) && ok;
    }
    const auto count = results_.size();
    out_ << count << " case" << (count == 1 ? "" : "s") << " from " << files.size() << " file"
         << (files.size() == 1 ? "" : "s") << ": " << (count - static_cast<std::size_t>(failures()))
         << " passed, " << failures() << " failed.\n";
    return ok && failures() == 0;
}

bool LuaTestRunner::RunFile(const fs::path& file) {
    const std::string fileName = file.filename().string();
    auto& app = engine::Application::Instance();
    Context ctx;
    ctx.clock = std::make_shared<engine::ManualClock>();
    app.SetClock(ctx.clock);
    engine::FrameLoop::Reset();
    app.SetPlatform(engine::Platform::Android);
    // The component types scenes and scripts can place.
    RegisterBootComponents();
    engine::RegisterUiComponents();
    RegisterTimingHelpers();

    auto previousHook = LuaManager::onEnvironmentCreated;
    auto previousSource = LuaManager::bundleSource;
    LuaManager::bundleSource = scriptsDir_.empty() ? LuaManager::BundleSource{} : FolderSource(scriptsDir_);
    LuaManager::Shutdown();
    // The program's own environment hook when it installed one (bindings, code patch), else the
    // bindings alone.
    if (!LuaManager::onEnvironmentCreated) {
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
    }
    int listener = engine::Log::AddListener(
        [&ctx](const std::string& text, const std::string&, engine::LogLevel) { ctx.lines.push_back(text); });
    engine::Log::MuteStderr();

    bool ok = true;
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
        if (watch_ && !scriptsDir_.empty()) {
            ctx.reloader = std::make_unique<ScriptReloader>(scriptsDir_);
        }
        lua_State* L = LuaManager::luaEnv->Raw();
        const luaL_Reg helpers[] = {{"frames", Frames},
                                    {"wait_until", WaitUntil},
                                    {"logged", Logged},
                                    {"tap", Tap},
                                    {"drag", Drag},
                                    {"press", Press},
                                    {"move", Press},
                                    {"release", Release},
                                    {"key", Key},
                                    {"pixel", Pixel},
                                    {"scripts_dir", ScriptsDir},
                                    {nullptr, nullptr}};
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushlightuserdata(L, &ctx);
        luaL_setfuncs(L, helpers, 1);
        lua_pop(L, 1);
        if (luaL_loadbufferx(L, kPrelude, std::char_traits<char>::length(kPrelude), "=prelude", "t") !=
                LUA_OK ||
            lua_pcall(L, 0, 1, 0) != LUA_OK) {
            throw std::runtime_error(std::string(lua::ToStringView(L, -1)));
        }
        const int cases = lua_gettop(L);

        // The file registers its cases.
        if (luaL_loadfilex(L, file.c_str(), "t") != LUA_OK) {
            std::string error(lua::ToStringView(L, -1));
            lua_settop(L, cases - 1);
            throw std::runtime_error(error);
        }
        if (auto error = ProtectedCall(L)) {
            lua_settop(L, cases - 1);
            throw std::runtime_error(*error);
        }

        const auto count = static_cast<lua_Integer>(lua_rawlen(L, cases));
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, cases, i);
            lua_getfield(L, -1, "name");
            LuaTestResult result{fileName, std::string(lua::ToStringView(L, -1)), false, {}};
            lua_pop(L, 1);
            if (!filter_.empty() && result.name.find(filter_) == std::string::npos) {
                lua_pop(L, 1);
                continue;
            }
            for (const char* global :
                 {"Update", "LateUpdate", "FixedUpdate", "GDispatchNotify", "Game", "Network"}) {
                lua_pushnil(L);
                lua_setglobal(L, global);
            }
            ctx.lines.clear();
            engine::Time::SetTimeScale(1);
            engine::Input::ClearTouches();
            const auto before = Roots();
            engine::GameObject::Create("LuaUpdater")->AddComponent<LuaUpdater>();
            out_ << "[ RUN      ] " << fileName << ": " << result.name << "\n";
            lua_getfield(L, -1, "fn");
            auto error = ProtectedCall(L);
            lua_pop(L, 1);  // the case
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
        lua_settop(L, cases - 1);
        if (count == 0) {
            throw std::runtime_error("the file registers no test(name, fn) cases");
        }
    } catch (const std::exception& e) {
        results_.push_back({fileName, "(file)", false, e.what()});
        out_ << "[  FAILED  ] " << fileName << "\n" << e.what() << "\n";
        ok = false;
    }
    finish();
    return ok;
}

}  // namespace moonport
