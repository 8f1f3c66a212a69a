/*
 * Owns the shell's Lua environment and is the way in and out of it for the C++ side. StartRoutine
 * creates the environment, loads the script bundles, waits a frame and only then sets isLoad and
 * hands over to the updater. A script's `require` comes back through LoadFile, which tries loose
 * files on Windows and then the bundle source. Lower libraries call in through the installed
 * ScriptHost, which forwards to the static LuaManager calls. LuaUpdater caches the global frame
 * functions and looks them up again when reloadGeneration changes. Tick has to keep running,
 * because dropped references only give back their registry slots there or in FullGc.
 */
#include "lua/LuaManager.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

#include "bootconfig/EnvConfig.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/core/Time.h"
#include "lua/modules/Modules.h"

#include <lua.hpp>

#include <cstring>

#include "lua/LuaStack.h"

#include "engine/core/Application.h"

namespace moonport {
namespace fs = std::filesystem;
namespace {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Picks one overload by the alternative the variant holds. Owned and borrowed bytes both end up as
// Lua strings with their own copy of the data, so the result may outlive a borrowed buffer.
lua::Value ToLua(const engine::ScriptValue& v) {
    struct Visitor {
        lua::Value operator()(std::monostate) const { return {}; }
        lua::Value operator()(bool b) const { return lua::Value(b); }
        lua::Value operator()(std::int64_t i) const { return lua::Value(i); }
        lua::Value operator()(double d) const { return lua::Value(d); }
        lua::Value operator()(const std::string& s) const { return lua::Value(s); }
        lua::Value operator()(const engine::Bytes& b) const { return lua::Value::FromBytes(b); }
        lua::Value operator()(const engine::BorrowedBytes& b) const { return lua::Value::FromBytes(b.bytes); }
        lua::Value operator()(engine::GameObject* go) const {
            // A null object, or one that arrives before objectToLua is installed, reaches the
            // script as nil instead of failing the call.
            if (go == nullptr || !LuaManager::objectToLua) {
                return {};
            }
            return LuaManager::objectToLua(go);
        }
    };
    return std::visit(Visitor{}, v);
}

lua::Values ToLua(const engine::ScriptArgs& args) {
    lua::Values out;
    out.reserve(args.size());
    // Empty values become nil entries and are not skipped, so later arguments keep their
    // positions.
    for (auto& a : args) {
        out.push_back(ToLua(a));
    }
    return out;
}

// The shell's lower libraries reach the scripts through this.
class LuaScriptHost : public engine::ScriptHost {
  public:
    // Both tests are needed: the environment exists from the start of StartRoutine, but isLoad
    // turns true only after the bundles have been handled.
    bool IsLoaded() const override { return LuaManager::isLoad && LuaManager::luaEnv != nullptr; }
    void CallFunction(std::string_view name, const engine::ScriptArgs& args) override {
        LuaManager::CallFunction(name, args);
    }
    void DispatchNotify(const engine::ScriptArgs& args) override { LuaManager::DispatchNotify(ToLua(args)); }
    void RunSnippet(std::string_view text, std::string_view chunkName) override {
        if (!LuaManager::luaEnv) {
            return;
        }
        // Compiling is separate from running, so a syntax error is thrown before any of the
        // snippet runs. Results are dropped, and errors of either step go to the caller.
        lua::Ref fn = LuaManager::luaEnv->Compile(text, std::string(chunkName));
        fn.Call({});
    }
};

// Protected call of the function below its nargs arguments, with the traceback handler that the
// caller pushed at `handler` before the function; restores the stack to below the handler and
// throws the message with its traceback on error.
void ProtectedCall(lua_State* L, int nargs, int handler) {
    int rc = lua_pcall(L, nargs, 0, handler);
    if (rc != LUA_OK) {
        // Copied into a std::string first, because the view points at text owned by Lua, which may
        // be collected once the next line pops it.
        std::string message(lua::ToStringView(L, -1));
        // Handler is an absolute index, so with the handler at 3 the top becomes 2: the error
        // value and the handler go, and what the caller had below stays.
        lua_settop(L, handler - 1);
        throw std::runtime_error(message);
    }
    lua_settop(L, handler - 1);
}

// Application.Quit([code]) for scripts: ends the frame loop after the current frame; the program
// exits with `code` (0 when absent).
int ApplicationQuit(lua_State* L) {
    // A non-numeric argument raises a Lua error inside luaL_optinteger, so Quit is not reached in
    // that case.
    engine::Application::Instance().Quit(static_cast<int>(luaL_optinteger(L, 1, 0)));
    return 0;
}

// print(...) for scripts: the arguments as tostring gives them, separated by tabs, as one
// information line of the engine log under the tag "Lua".
int LuaPrint(lua_State* L) {
    // Taken before the buffer is set up, since the buffer may use stack slots of its own and would
    // change the count.
    const int n = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) {
            luaL_addchar(&buffer, '\t');
        }
        // Pushes the converted text (honouring __tostring) and luaL_addvalue pops it again. The
        // buffer needs this balance, because it may keep its own data on the stack between steps.
        // print(1, "a") gives "1", a tab and "a".
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t length = 0;
    // The pointer stays valid through the logging because the string is left on the stack until
    // the function returns.
    const char* text = lua_tolstring(L, -1, &length);
    try {
        engine::Log::Info("[Lua] " + std::string(text, length));
    } catch (...) {
        // Nothing may unwind through Lua; a line that cannot be logged is dropped.
    }
    return 0;
}

// One instance with a fixed address for the whole run, which lets Shutdown tell whether the
// installed host is this one.
LuaScriptHost& Host() {
    static LuaScriptHost host;
    return host;
}

}  // namespace

// For callers that cannot go on without an environment. Those for which its absence is normal test
// luaEnv themselves and return an empty result.
lua::State& LuaManager::Env() {
    if (!luaEnv) {
        throw std::runtime_error("the Lua environment has not been created");
    }
    return *luaEnv;
}

// The order matters: the loader and native modules are in place before the onEnvironmentCreated
// hook, so code run there can already require them, and the hook finds the shell's own
// `Application` and `print`. The script host is installed last, so lower libraries never get a
// half-built environment from here.
void LuaManager::CreateEnvironment() {
    luaEnv = std::make_shared<lua::State>();
    luaEnv->SetLoader([](const std::string& module) { return LoadFile(module); });
    luaEnv->ConfineModules();
    OpenLibs();
    lua_State* L = luaEnv->Raw();
    // Each lua_setfield pops its value and leaves the table on top, and lua_setglobal pops the
    // table, so the stack ends as it began.
    lua_newtable(L);
    lua_pushcfunction(L, ApplicationQuit);
    lua_setfield(L, -2, "Quit");
    lua_pushboolean(L, engine::Application::Instance().batchMode() ? 1 : 0);
    lua_setfield(L, -2, "isBatchMode");
    lua_setglobal(L, "Application");
    lua_pushcfunction(L, LuaPrint);
    lua_setglobal(L, "print");
    if (onEnvironmentCreated) {
        onEnvironmentCreated(*luaEnv);
    }
    engine::ScriptHost::Install(&Host());
}

std::vector<std::string> LuaManager::ScriptBundleNames() {
    std::vector<std::string> names;
    for (const char* family : {"Game", "Core", "Config"}) {
        // The whole path is lowered, not just the family: with a luaDir of "Lua/", "Game" becomes
        // "lua/game.bndlpak". LoadFile builds its bundle name the same way, and the two must stay
        // alike.
        names.push_back(Lower(luaDir + family + ".bndlpak"));
    }
    return names;
}

// The fixed families come first in their own order, followed by the other listed ones sorted, so
// the result does not depend on the order of the listing. Without a listing only the fixed
// families are returned.
std::vector<std::string> LuaManager::ServerScriptBundleNames() {
    std::vector<std::string> names = ScriptBundleNames();
    if (!bundleSource.listed) {
        return names;
    }
    const std::string prefix = Lower(luaDir);
    const std::string extension = ".bndlpak";
    std::vector<std::string> more;
    // The strict size test demands a non-empty family and keeps the suffix position in range. With
    // the prefix "lua/" (4) and the extension (8), "lua/ui.bndlpak" (14 characters) passes and
    // "lua/.bndlpak" (12) does not; "lua/ui/x.bndlpak" fails on its second slash. The comparison
    // is case-sensitive against the lowered prefix.
    for (const std::string& name : bundleSource.listed()) {
        // "lua/<family>.bndlpak": a family is one name, without folders of its own.
        if (name.size() > prefix.size() + extension.size() && name.rfind(prefix, 0) == 0 &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
            name.find('/', prefix.size()) == std::string::npos &&
            std::find(names.begin(), names.end(), name) == names.end() &&
            std::find(more.begin(), more.end(), name) == more.end()) {
            more.push_back(name);
        }
    }
    std::sort(more.begin(), more.end());
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// False when no EnvConfig exists. With bundles enabled but the CDN setting off, StartRoutine takes
// its local preload branch instead.
bool LuaManager::ScriptsFromServer() {
    return EnvConfig::Instance != nullptr && EnvConfig::Instance->loadLuaFromAssetBundle &&
           EnvConfig::Instance->loadAssetBundleFromCDN && bundleSource.preloadAsync;
}

engine::Routine LuaManager::PreloadFromServer(engine::Component* owner) {
    // Bundles from the content server cannot be loaded at once (a require would find nothing):
    // every family the content lists is fetched, side by side, and the caller waits for all.
    std::vector<engine::Routine> loads;
    for (const std::string& name : ServerScriptBundleNames()) {
        engine::Routine load = bundleSource.preloadAsync(name);
        load.Named("LuaManager.Preload." + name);
        // Every load is started before any is awaited; awaiting inside this loop would fetch the
        // families one after another.
        engine::RoutineScheduler::Start(load, owner);
        loads.push_back(load);
    }
    for (const auto& load : loads) {
        co_await load;
    }
}

// Only fetches bundles: the environment is kept, and modules that scripts have already loaded are
// not run again here.
engine::Routine LuaManager::ReloadScriptBundles() {
    // Before the start routine there is nothing to reload: it fetches the families itself.
    if (luaEnv && ScriptsFromServer()) {
        engine::Routine preload = PreloadFromServer(nullptr);
        preload.Named("LuaManager.Reload");
        co_await preload;
    }
}

// The owner is held by reference across the suspensions, so it must outlive the routine, while
// addUpdater is taken by value and lives in the coroutine itself.
engine::Routine LuaManager::StartRoutine(engine::Component& owner, std::function<void()> addUpdater) {
    CreateEnvironment();
    if (ScriptsFromServer()) {
        engine::Routine preload = PreloadFromServer(&owner);
        co_await preload;
    } else if (EnvConfig::Instance != nullptr && EnvConfig::Instance->loadLuaFromAssetBundle &&
               bundleSource.preload) {
        for (const std::string& name : ScriptBundleNames()) {
            // Caught per bundle, so one that fails is logged and the remaining families are still
            // loaded.
            try {
                bundleSource.preload(name);
            } catch (const std::exception& e) {
                engine::Log::Error("[Lua] Failed to load the script bundle '" + name + "': " + e.what());
            }
        }
    }
    co_await engine::NextFrame{};
    // Set before addUpdater runs, so anything the updater triggers already sees the scripts as
    // loaded.
    isLoad = true;
    if (addUpdater) {
        addUpdater();
    }
}

// Only registers the openers under package.preload, which ConfineModules leaves usable; a library
// is opened when a script first requires it.
void LuaManager::OpenLibs() {
    Env().AddPreload("rapidjson", lua::OpenRapidJson);
    Env().AddPreload("lpeg", lua::OpenLpeg);
    Env().AddPreload("pb", lua::OpenPb);
}

// Turns a module name into its text. "Game.ui.Main" is tried on Windows as the loose file
// Game/ui/Main under luaDir, then as asset "ui.Main" in the lowered "Game.bndlpak" bundle. Every
// std::exception on the way is logged and becomes nullopt, which tells `require` that the module
// is unknown.
std::optional<engine::Bytes> LuaManager::LoadFile(const std::string& file) {
    try {
        std::string path = file;
        std::replace(path.begin(), path.end(), '.', '/');
        if (PlatformUtility::IsWindows()) {
            std::string root = (basePath ? basePath() : std::string()) + luaDir;
            if (auto bytes = ReadFile(path, root)) {
                return bytes;
            }
        }
        // A name without a dot can be found only as a loose file, because the part before the
        // first dot selects the bundle.
        auto dot = file.find('.');
        if (dot == std::string::npos) {
            throw std::runtime_error("the module name '" + file + "' has no family prefix");
        }
        std::string top = file.substr(0, dot);
        std::string rest = file.substr(dot + 1);
        if (!bundleSource.load) {
            throw std::runtime_error("no script bundle source is installed");
        }
        auto bytes = bundleSource.load(Lower(luaDir + top + ".bndlpak"), rest);
        if (!bytes) {
            throw std::runtime_error("the script bundle of '" + top + "' has no asset '" + rest + "'");
        }
        return bytes;
    } catch (const std::exception& e) {
        engine::Log::Error(file + "\n" + e.what() + "\n" + engine::CaptureStackTrace(1));
        return std::nullopt;
    }
}

// Scans the folder instead of opening a path, so the file name matches in any case and with any
// extension: "Main" finds "main.lua". The folders are used as spelled. Directory order is
// unspecified, so a folder should hold only one file per such name.
std::optional<engine::Bytes> LuaManager::ReadFile(const std::string& resPathIn, const std::string& rootPath) {
    std::string resPath = resPathIn;
    std::replace(resPath.begin(), resPath.end(), '.', '/');
    fs::path full = fs::path(rootPath + resPath);
    std::string wanted = Lower(full.filename().stem().string());
    fs::path dir = full.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return std::nullopt;
    }
    for (auto& entry : fs::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        auto name = entry.path().filename();
        // Without this skip a "Main.meta" would match "Main" by its stem and could be returned as
        // the script.
        if (name.extension() == ".meta") {
            continue;
        }
        if (Lower(name.stem().string()) != wanted) {
            continue;
        }
        // Binary mode keeps the bytes as stored; text mode on Windows would translate line
        // endings.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return engine::ToBytes(buffer.str());
    }
    return std::nullopt;
}

namespace {

// A missing table: let the module register itself, then drop the call.
void RequireMissingTable(lua::State& env, std::string_view funName) {
    // "Network.SendMsg" gives "Network". The callers get here only for a path with a dot, so the
    // search finds one.
    const std::string table(funName.substr(0, funName.find('.')));
    try {
        env.DoString("require '" + table + "'", "chunk");
    } catch (const std::exception& e) {
        engine::Log::Error("[Lua] Failed to require '" + table + "': " + e.what());
    }
    // Logged even when the require succeeded, because the current call is lost either way; a later
    // call can find the table.
    engine::Log::Error("获取table失败:" + table);
    engine::Log::English(engine::LogLevel::Error, "Failed to get the Lua table '" + table + "'.");
}

}  // namespace

void LuaManager::CallFunction(std::string_view funName, const lua::Values& args) {
    lua::State& env = Env();
    // False means only that the first step of the path is not a table. An error in the called
    // function is thrown to the caller as a LuaError.
    if (!env.TryCallPath(funName, args)) {
        RequireMissingTable(env, funName);
    }
}

void LuaManager::CallFunction(std::string_view funName, const engine::ScriptArgs& args) {
    lua::State& env = Env();
    // The shell's arguments go straight onto the stack: network events and ticks copy nothing.
    auto push = [](lua_State* L, const void* context) {
        for (const auto& v : *static_cast<const engine::ScriptArgs*>(context)) {
            // The case numbers are the positions of the alternatives in engine::ScriptValue. If
            // that variant is reordered these must follow, or std::get throws
            // std::bad_variant_access. Each branch pushes exactly one value, since the call is
            // told to expect args.size() of them.
            switch (v.index()) {
                case 1:
                    lua_pushboolean(L, std::get<bool>(v) ? 1 : 0);
                    break;
                case 2:
                    lua_pushinteger(L, static_cast<lua_Integer>(std::get<std::int64_t>(v)));
                    break;
                case 3:
                    lua_pushnumber(L, std::get<double>(v));
                    break;
                case 4: {
                    const auto& text = std::get<std::string>(v);
                    // Passing the length keeps zero bytes inside the text, which a plain C string
                    // push would cut off.
                    lua_pushlstring(L, text.data(), text.size());
                    break;
                }
                case 5: {
                    const auto& bytes = std::get<engine::Bytes>(v);
                    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    break;
                }
                case 7: {
                    const auto bytes = std::get<engine::BorrowedBytes>(v).bytes;
                    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    break;
                }
                case 6:
                    // Game objects take the slower route through a lua::Value, as objectToLua
                    // produces one; a null object still pushes nil.
                    lua::PushValue(L, ToLua(v));
                    break;
                default:
                    lua_pushnil(L);
                    break;
            }
        }
    };
    // The lambda captures nothing, so it converts to the plain function pointer ArgPusher; the
    // arguments travel through the context pointer instead.
    if (!env.TryCallPathWith(funName, static_cast<int>(args.size()), push, &args)) {
        RequireMissingTable(env, funName);
    }
}

// The global is looked up on every call, so a script may replace it at any time. With no
// environment or no such function the notification is silently dropped, without the require that
// CallFunction attempts.
void LuaManager::DispatchNotify(const lua::Values& args) {
    if (!luaEnv) {
        return;
    }
    lua::Value fn = luaEnv->GetGlobal("GDispatchNotify");
    if (fn.type() != lua::Type::Function) {
        return;
    }
    luaEnv->Call(fn.AsRef(), args);
}

// A message sent while `Network` is not a table is dropped, not queued; CallFunction then requires
// the module for later messages.
void LuaManager::SendMsg(std::int32_t msgID, const lua::Value& msgData) {
    CallFunction("Network.SendMsg", {lua::Value(msgID), msgData});
}

std::optional<lua::Ref> LuaManager::GetTable(const std::string& tabName) {
    if (!luaEnv) {
        return std::nullopt;
    }
    lua::Value t = luaEnv->GetGlobal(tabName);
    if (t.type() != lua::Type::Table) {
        return std::nullopt;
    }
    return t.AsRef();
}

// An empty table name means a global function. The type must be Function itself, so a table that
// is callable through __call gives nullopt.
std::optional<lua::Ref> LuaManager::GetLuaFunc(const std::string& tabName, const std::string& funcName) {
    if (!luaEnv) {
        return std::nullopt;
    }
    lua::Value fn;
    if (tabName.empty()) {
        fn = luaEnv->GetGlobal(funcName);
    } else {
        auto table = GetTable(tabName);
        if (!table) {
            return std::nullopt;
        }
        fn = luaEnv->GetField(*table, funcName);
    }
    if (fn.type() != lua::Type::Function) {
        return std::nullopt;
    }
    return fn.AsRef();
}

std::optional<lua::Values> LuaManager::CallLuaFunc(const std::string& tabName, const std::string& funcName,
                                                   const lua::Values& args) {
    if (!luaEnv) {
        return std::nullopt;
    }
    auto fn = GetLuaFunc(tabName, funcName);
    if (!fn) {
        // Follows the wording of Lua's own error: "Player" and "Init" give 'Player.Init', and an
        // empty table name gives just 'Init'. So nullopt from this method means no environment,
        // while a missing function throws.
        throw std::runtime_error("attempt to call a nil value ('" + (tabName.empty() ? "" : tabName + ".") +
                                 funcName + "')");
    }
    lua::Values results = luaEnv->Call(*fn, args);
    // Queues the function's registry slot for the next Tick or FullGc; if the call throws, the
    // destructor does the same.
    fn->Reset();
    return results;
}

std::optional<lua::Value> LuaManager::CallLuaField(const std::string& tabName, const std::string& fieldName) {
    if (tabName.empty() || !luaEnv) {
        return std::nullopt;
    }
    auto table = GetTable(tabName);
    // HasKey reads the table raw, so a field reachable only through __index counts as absent. A
    // stored false is present and is returned as a value.
    if (!table || !luaEnv->HasKey(*table, fieldName)) {
        return std::nullopt;
    }
    return luaEnv->GetField(*table, fieldName);
}

std::string LuaManager::getTraceback() {
    auto results = CallLuaFunc("debug", "traceback", {});
    if (!results || results->empty() || !results->front().IsString()) {
        return "";
    }
    return results->front().AsString();
}

void LuaManager::SetGc(std::int32_t gcPause, std::int32_t gcStepmul) {
    Env().SetGc(gcPause, gcStepmul);
}

// Empties the bundle source only; the Lua environment and its loaded modules stay.
void LuaManager::Clear() {
    if (bundleSource.clear) {
        bundleSource.clear();
    }
}

lua::Values LuaManager::DoString(std::string_view text, const std::string& chunkName) {
    return Env().DoString(text, chunkName);
}

void LuaManager::Tick() {
    if (luaEnv) {
        luaEnv->Tick();
    }
}

void LuaManager::FullGc() {
    if (luaEnv) {
        luaEnv->FullGc();
    }
}

void LuaManager::Shutdown() {
    // Checked first so that a host installed by someone else is left in place. Uninstalling comes
    // before the reset, so lower libraries lose their way in before the environment goes.
    if (engine::ScriptHost::Current() == &Host()) {
        engine::ScriptHost::Install(nullptr);
    }
    // Drops this owner only; the State is destroyed when no other shared_ptr holds it. Refs that
    // remain afterwards may be dropped, but calling them throws std::logic_error.
    luaEnv.reset();
    isLoad = false;
}

// Caches the three global entry points so that frames skip the lookup by name. A missing or
// non-function global leaves an empty Ref, which the frame methods take as nothing to call.
void LuaUpdater::Start() {
    auto look = [](const char* name) -> lua::Ref {
        if (!LuaManager::luaEnv) {
            return {};
        }
        lua::Value v = LuaManager::luaEnv->GetGlobal(name);
        return v.type() == lua::Type::Function ? v.AsRef() : lua::Ref{};
    };
    generation_ = LuaManager::reloadGeneration;
    luaUpdate_ = look("Update");
    luaLateUpdate_ = look("LateUpdate");
    luaFixedUpdate_ = look("FixedUpdate");
}

// Runs at the top of each frame method. The first one after a reload looks up all three functions
// and stores the new generation, so the others find it current.
void LuaUpdater::Refresh() {
    if (generation_ != LuaManager::reloadGeneration) {
        Start();  // a reloaded module may have replaced the entry points
    }
}

void LuaUpdater::Update() {
    Refresh();
    if (!luaUpdate_) {
        return;
    }
    // A script error is logged and the cached function is kept, so the frame loop goes on and the
    // function is called again next frame.
    try {
        luaUpdate_.Call(
            {lua::Value(engine::Time::deltaTime()), lua::Value(engine::Time::unscaledDeltaTime())});
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("luaUpdate err : ") + e.what());
    }
}

void LuaUpdater::LateUpdate() {
    Refresh();
    if (!luaLateUpdate_) {
        return;
    }
    try {
        lua_State* L = LuaManager::luaEnv->Raw();
        // The handler has to lie below the function, as lua_pcall removes the function and its
        // arguments but not the handler; ProtectedCall clears it afterwards. Working on the stack
        // directly avoids building argument and result vectors each frame.
        lua_pushcfunction(L, lua::MessageHandler);
        const int handler = lua_gettop(L);
        lua::PushRef(L, luaLateUpdate_);
        ProtectedCall(L, 0, handler);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("luaLateUpdate err : ") + e.what());
    }
}

void LuaUpdater::FixedUpdate() {
    Refresh();
    if (!luaFixedUpdate_) {
        return;
    }
    try {
        lua_State* L = LuaManager::luaEnv->Raw();
        lua_pushcfunction(L, lua::MessageHandler);
        const int handler = lua_gettop(L);
        lua::PushRef(L, luaFixedUpdate_);
        // Arguments go above the function and must match the count given to ProtectedCall. On an
        // empty stack the handler is at 1, the function at 2 and this number at 3.
        lua_pushnumber(L, engine::Time::fixedDeltaTime());
        ProtectedCall(L, 1, handler);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("luaFixedUpdate err : ") + e.what());
    }
}

// Queues the slots for release. With the Refs empty, the frame methods return early as long as the
// reload generation stays the same.
void LuaUpdater::OnDispose() {
    luaUpdate_.Reset();
    luaLateUpdate_.Reset();
    luaFixedUpdate_.Reset();
}

}  // namespace moonport
