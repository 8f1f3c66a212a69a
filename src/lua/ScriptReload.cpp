/*
 * Runs changed script files again inside the live Lua environment and moves the new code into the
 * module tables that scripts already hold. Poll turns each changed path into a module name and
 * passes the file's text to Reload. Reload calls a cached Lua function, which does the table work
 * and answers a status, and maps that status to a log line and a bool. When new code is in place
 * it also raises LuaManager::reloadGeneration, by which LuaUpdater knows to look its functions up
 * again.
 */
#include "lua/ScriptReload.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "engine/core/Log.h"
#include "engine/io/FileWatcher.h"
#include "lua/LuaManager.h"

namespace moonport {
namespace fs = std::filesystem;
namespace {

// The rule, in Lua: answers a status ("ok", "unloaded", "compile", "run", "onreload"), a text
// (the module's key or the error) and the key. The libraries are taken when the environment
// first reloads, so a script that shadows them does not change the rule.
constexpr const char* kReloader = R"lua(
local load, xpcall, traceback, getupvalue, setupvalue = load, xpcall, debug.traceback, debug.getupvalue, debug.setupvalue
local next, type, rawequal, rawget, rawset = next, type, rawequal, rawget, rawset
local getmetatable, setmetatable, lower, loaded = getmetatable, setmetatable, string.lower, package.loaded
return function(name, text, chunkname, file)
  local key
  if loaded[name] ~= nil then
    key = name
  else
    local wanted = lower(name)
    for k in next, loaded do
      if type(k) == "string" and lower(k) == wanted then key = k break end
    end
  end
  if key == nil then return "unloaded", name end
  local fn, err = load(text, chunkname, "t")
  if not fn then return "compile", err, key end
  local old = loaded[key]
  local previous
  if type(old) == "table" then
    previous = {}
    for k, v in next, old do previous[k] = v end
  end
  local ok, result = xpcall(fn, traceback, key, file)
  if not ok then return "run", result, key end
  if type(old) == "table" and type(result) == "table" and not rawequal(old, result) then
    for k in next, previous do rawset(old, k, nil) end
    for k, v in next, result do rawset(old, k, v) end
    setmetatable(old, getmetatable(result))
    -- The new functions' module local (the upvalue holding the new table) now holds the old one.
    for _, v in next, result do
      if type(v) == "function" then
        local i = 1
        while true do
          local upname, value = getupvalue(v, i)
          if upname == nil then break end
          if rawequal(value, result) then setupvalue(v, i, old) end
          i = i + 1
        end
      end
    end
  elseif result ~= nil then
    loaded[key] = result
  end
  local module = loaded[key]
  if type(module) == "table" then
    local hook = rawget(module, "OnReload")
    if type(hook) == "function" then
      local hooked, e = xpcall(hook, traceback, previous)
      if not hooked then return "onreload", e, key end
    end
  end
  return "ok", key, key
end
)lua";

// The compiled reloader and the environment it belongs to. env is only compared, never
// dereferenced.
struct Compiled {
    const lua::State* env = nullptr;
    lua::Ref function;
};

Compiled& Cache() {
    static Compiled c;
    return c;
}

// Answers the Lua reload function for the current environment, building it on first use. luaEnv
// must not be null; Reload checks that before it calls here.
lua::Ref& Reloader() {
    Compiled& c = Cache();
    // A Ref cannot be pushed into another state, so a different environment needs its own
    // function.
    if (c.env != LuaManager::luaEnv.get() || !c.function) {
        // Running the chunk captures the libraries as locals and returns the inner function, its
        // single result.
        lua::Values made = LuaManager::luaEnv->Call(LuaManager::luaEnv->Compile(kReloader, "=reload"), {});
        c.function = made.empty() ? lua::Ref{} : made.front().AsRef();
        c.env = LuaManager::luaEnv.get();
    }
    return c.function;
}

std::string Lower(std::string text) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// The watcher reads folder_, not the moved-from parameter, so folder_ must stay declared before
// watcher_ in the class.
ScriptReloader::ScriptReloader(fs::path luaFolder)
    : folder_(std::move(luaFolder)), watcher_(std::make_unique<engine::FileWatcher>(folder_)) {}

// Defined here because the header only forward-declares FileWatcher, and the unique_ptr needs the
// full type to delete it.
ScriptReloader::~ScriptReloader() = default;

// The extension is matched in any letter case, but the name keeps its own: "Game/Screen.LUA" gives
// "Game.Screen".
std::string ScriptReloader::ModuleName(std::string_view relativePath) {
    fs::path path{std::string(relativePath)};
    const std::string extension = Lower(path.extension().string());
    if (extension != ".lua" && extension != ".txt" && extension != ".bytes") {
        return {};
    }
    // generic_string separates with '/' on each platform, so one replacement is enough.
    std::string name = path.replace_extension().generic_string();
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
}

bool ScriptReloader::Reload(const std::string& module, std::string_view text, const std::string& file) {
    if (!LuaManager::luaEnv) {
        return false;
    }
    try {
        // The "@" makes Lua begin its messages with the module name and line.
        const std::string chunk = "@" + module;
        // The Lua side prefers the exact key in package.loaded, then one equal in lower case. It
        // copies the old fields to previous before running the chunk; the copy is shallow, so
        // nested tables are shared. Old fields are then cleared, so a function deleted from the
        // file also leaves the table, and state in fields survives only if the new chunk or
        // OnReload restores it.
        lua::Values out = LuaManager::luaEnv->Call(
            Reloader(),
            {lua::Value(module), lua::Value(std::string(text)), lua::Value(chunk), lua::Value(file)});
        // A missing or non-string result reads as empty text, and an unknown status ends at the
        // last error log. A script that raises a table therefore logs no detail.
        const std::string status = out.size() > 0 && out[0].IsString() ? out[0].AsString() : "";
        const std::string detail = out.size() > 1 && out[1].IsString() ? out[1].AsString() : "";
        const std::string key = out.size() > 2 && out[2].IsString() ? out[2].AsString() : module;
        if (status == "ok") {
            ++LuaManager::reloadGeneration;
            engine::Log::Info("[Lua] Reloaded '" + key + "' from '" + file + "'.");
            return true;
        }
        if (status == "unloaded") {
            engine::Log::Info("[Lua] '" + file + "' changed; its module '" + module +
                              "' is not loaded, so the next require reads it.");
            return false;
        }
        if (status == "compile") {
            // "Game.Screen:12: ..." names the module; the file is what the author edits.
            std::string message = detail;
            const std::string prefix = key + ":";
            // With key "Game.Screen" the prefix is 12 characters long, so "Game.Screen:7: x"
            // becomes the file's path followed by ":7: x". A message that begins otherwise is
            // logged unchanged.
            if (message.rfind(prefix, 0) == 0) {
                message = file + ":" + message.substr(prefix.size());
            }
            engine::Log::Error("[Lua] Failed to reload '" + file + "': " + message +
                               " (the game goes on with the old code).");
            return false;
        }
        // The table already holds the new code when the hook fails, so this counts as a reload and
        // the generation rises too.
        if (status == "onreload") {
            ++LuaManager::reloadGeneration;
            engine::Log::Error("[Lua] Failed to run OnReload of '" + key + "' (reloaded from '" + file +
                               "'): " + detail);
            return true;
        }
        engine::Log::Error("[Lua] Failed to reload '" + file + "': " + detail +
                           " (the module keeps its table; what the chunk ran before the error stays).");
    } catch (const std::exception& e) {
        engine::Log::Error("[Lua] Failed to reload '" + file + "': " + e.what());
    }
    return false;
}

// A watcher failure is logged and answers 0. A file that fails to reload does not stop the ones
// after it: of two changed modules, one with a syntax error, the answer is 1.
int ScriptReloader::Poll() {
    int reloaded = 0;
    std::vector<std::string> changed;
    try {
        changed = watcher_->Poll();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[Lua] Failed to watch the scripts: ") + e.what());
        return 0;
    }
    for (const std::string& relative : changed) {
        const std::string module = ModuleName(relative);
        if (module.empty()) {
            continue;
        }
        const fs::path file = folder_ / relative;
        // Binary mode hands Lua the file's bytes without newline translation.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            continue;  // removed: the loaded module stays as it is
        }
        // An empty file gives an empty chunk that returns nothing, so the module keeps its old
        // value and the reload still runs its OnReload.
        std::stringstream text;
        text << in.rdbuf();
        reloaded += Reload(module, text.str(), file.string()) ? 1 : 0;
    }
    return reloaded;
}

}  // namespace moonport
