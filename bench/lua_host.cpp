// The Lua host's hot paths against the raw Lua C API doing the same work, side by side:
// LuaManager.CallFunction of a dotted name with three arguments, the per-frame tick of
// LuaUpdater, and network events dispatched by NetManager (in frames of 30) into a Lua
// Network.OnSocket that does nothing.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>

#include "Compare.h"
#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "lua/LuaManager.h"
#include "net/MessageVo.h"
#include "net/NetManager.h"
#include "util/ObjectPool.h"

namespace {

using moonport::LuaManager;
namespace lua = moonport::lua;

constexpr int kEventsPerFrame = moonport::NetManager::MAX_MSG_COUNT;

void Setup() {
    if (!LuaManager::luaEnv) {
        LuaManager::CreateEnvironment();
        LuaManager::DoString(
            "Network = {}\nlocal n = 0\nfunction Network.OnSocket(a, b, c) n = n + a end\n"
            "function Network.OnNothing(a, b, c) end\n"
            "function Update(dt, udt) n = n + 1 end\n");
        LuaManager::isLoad = true;
    }
}

// One raw call of Network.<field>(1, body, 0).
void RawCall(lua_State* L, const char* field, const std::string& body) {
    lua_getglobal(L, "Network");
    lua_getfield(L, -1, field);
    lua_pushinteger(L, 1);
    lua_pushlstring(L, body.data(), body.size());
    lua_pushinteger(L, 0);
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void BM_CallFunctionDotted(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    const std::string body = "body";
    const lua::Values args = {lua::Value(1), lua::Value(body), lua::Value(0)};
    bench::Compare(
        state, "CallFunction dotted / raw lookup+pcall", 2000,
        [&](int) { LuaManager::CallFunction(std::string_view("Network.OnSocket"), args); },
        [&](int) { RawCall(L, "OnSocket", body); });
}

void BM_UpdaterTick(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    auto* go = engine::GameObject::Create("Updater");
    auto* updater = go->AddComponent<moonport::LuaUpdater>();
    updater->Start();
    lua_getglobal(L, "Update");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bench::Compare(
        state, "LuaUpdater tick / raw pcall", 2000, [&](int) { updater->Update(); },
        [&](int) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            lua_pushnumber(L, engine::Time::deltaTime());
            lua_pushnumber(L, engine::Time::unscaledDeltaTime());
            if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
                lua_pop(L, 1);
            }
        });
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    engine::DestroyImmediate(go);
}

// A frame of 30 queued events vs 30 raw calls. The queueing itself (taking pooled records and
// filling in their bodies, which the socket client does while framing) is outside the timing.
void BM_NetDispatch(benchmark::State& state) {
    Setup();
    LuaManager::DoString("Network.OnSocket = Network.OnNothing");
    lua_State* L = LuaManager::luaEnv->Raw();
    auto* go = engine::GameObject::Create("Net");
    auto* net = go->AddComponent<moonport::NetManager>();
    const engine::Bytes body(16, 7);
    const std::string rawBody(16, 7);
    auto queueFrame = [&] {
        for (int i = 0; i < kEventsPerFrame; ++i) {
            auto vo = moonport::ObjectPool::Pop<moonport::MessageVo>();
            vo->eventType = moonport::NetEventType::OnSocket;
            vo->msgID = 1;
            vo->data = body;
            moonport::NetManager::AddEvent(std::move(vo));
        }
    };
    bench::Compare(
        state, "network event dispatch / raw pcall", 1, [&](int) { net->Update(); },
        [&](int) {
            for (int i = 0; i < kEventsPerFrame; ++i) {
                RawCall(L, "OnNothing", rawBody);
            }
        },
        queueFrame);
    engine::DestroyImmediate(go);
}

BENCHMARK(BM_CallFunctionDotted)->UseManualTime();
BENCHMARK(BM_UpdaterTick)->UseManualTime();
BENCHMARK(BM_NetDispatch)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::PrintRatios({{"CallFunction dotted / raw lookup+pcall", 1.5},
                        {"LuaUpdater tick / raw pcall", 2.0},
                        {"network event dispatch / raw pcall", 2.0}});
    benchmark::Shutdown();
    LuaManager::Shutdown();
    return 0;
}
