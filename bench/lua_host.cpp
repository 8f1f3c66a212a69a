// The Lua host's hot paths against the raw Lua C API doing the same work in the same run:
// CallFunction of a dotted name with three arguments, and the per-frame tick of LuaUpdater.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "lua/LuaManager.h"
#include "net/MessageVo.h"
#include "net/NetManager.h"
#include "util/ObjectPool.h"

namespace {

using moonport::LuaManager;

void Setup() {
    if (!LuaManager::luaEnv) {
        LuaManager::CreateEnvironment();
        LuaManager::DoString(
            "Network = {}\nlocal n = 0\nfunction Network.OnSocket(a, b, c) n = n + a end\n"
            "function Update(dt, udt) n = n + 1 end\n"
            "function Network.OnNothing(a, b, c) end\n");
        LuaManager::isLoad = true;
    }
}

void BM_CallFunctionDotted(benchmark::State& state) {
    Setup();
    const moonport::lua::Values args = {moonport::lua::Value(1), moonport::lua::Value("body"),
                                        moonport::lua::Value(0)};
    for (auto _ : state) {
        LuaManager::CallFunction("Network.OnSocket", args);
    }
}

void BM_RawDottedCall(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    for (auto _ : state) {
        lua_getglobal(L, "Network");
        lua_getfield(L, -1, "OnSocket");
        lua_pushinteger(L, 1);
        lua_pushstring(L, "body");
        lua_pushinteger(L, 0);
        if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

void BM_UpdaterTick(benchmark::State& state) {
    Setup();
    auto* go = engine::GameObject::Create("Updater");
    auto* updater = go->AddComponent<moonport::LuaUpdater>();
    updater->Start();
    for (auto _ : state) {
        updater->Update();
    }
    engine::DestroyImmediate(go);
}

void BM_RawTick(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    lua_getglobal(L, "Update");
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushnumber(L, engine::Time::deltaTime());
        lua_pushnumber(L, engine::Time::unscaledDeltaTime());
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
            lua_pop(L, 1);
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// One queued packet event dispatched by the network manager into a Lua handler that does nothing.
void BM_NetDispatch(benchmark::State& state) {
    Setup();
    LuaManager::DoString("Network.OnSocket = Network.OnNothing");
    auto* go = engine::GameObject::Create("Net");
    auto* net = go->AddComponent<moonport::NetManager>();
    const engine::Bytes body(16, 7);
    for (auto _ : state) {
        // Event records come from the pool, as the socket client takes them.
        auto vo = moonport::ObjectPool::Pop<moonport::MessageVo>();
        vo->eventType = moonport::NetEventType::OnSocket;
        vo->msgID = 1;
        vo->data = body;
        moonport::NetManager::AddEvent(std::move(vo));
        net->Update();
    }
    engine::DestroyImmediate(go);
}

void BM_RawDispatch(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    const std::string body(16, 7);
    for (auto _ : state) {
        lua_getglobal(L, "Network");
        lua_getfield(L, -1, "OnNothing");
        lua_pushinteger(L, 1);
        lua_pushlstring(L, body.data(), body.size());
        lua_pushinteger(L, 0);
        if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

BENCHMARK(BM_NetDispatch);
BENCHMARK(BM_RawDispatch);
BENCHMARK(BM_CallFunctionDotted);
BENCHMARK(BM_RawDottedCall);
BENCHMARK(BM_UpdaterTick);
BENCHMARK(BM_RawTick);

// Prints each ratio against its reference after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (auto& r : runs) {
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [this](const char* a, const char* b) { return times_[a] / times_[b]; };
        std::printf("ratio CallFunction dotted / raw lookup+pcall: %.2f (target <= 1.5)\n",
                    ratio("BM_CallFunctionDotted", "BM_RawDottedCall"));
        std::printf("ratio network event dispatch / raw pcall: %.2f (target <= 2.0)\n",
                    ratio("BM_NetDispatch", "BM_RawDispatch"));
        std::printf("ratio LuaUpdater tick / raw pcall: %.2f (target <= 2.0)\n",
                    ratio("BM_UpdaterTick", "BM_RawTick"));
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    LuaManager::Shutdown();
    return 0;
}
