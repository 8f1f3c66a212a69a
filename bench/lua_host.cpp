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
        LuaManager::CallFunction(std::string_view("Network.OnSocket"), args);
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

// Queued packet events dispatched by the network manager into a Lua handler that does nothing,
// in frames of 30 events (the most one frame dispatches), against 30 raw protected calls.
constexpr int kEventsPerFrame = moonport::NetManager::MAX_MSG_COUNT;

void BM_NetDispatch(benchmark::State& state) {
    Setup();
    LuaManager::DoString("Network.OnSocket = Network.OnNothing");
    auto* go = engine::GameObject::Create("Net");
    auto* net = go->AddComponent<moonport::NetManager>();
    const engine::Bytes body(16, 7);
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerFrame; ++i) {
            // Event records come from the pool, as the socket client takes them.
            auto vo = moonport::ObjectPool::Pop<moonport::MessageVo>();
            vo->eventType = moonport::NetEventType::OnSocket;
            vo->msgID = 1;
            vo->data = body;
            moonport::NetManager::AddEvent(std::move(vo));
        }
        net->Update();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
    engine::DestroyImmediate(go);
}

void BM_RawDispatch(benchmark::State& state) {
    Setup();
    lua_State* L = LuaManager::luaEnv->Raw();
    const std::string body(16, 7);
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerFrame; ++i) {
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
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}

BENCHMARK(BM_NetDispatch)->Repetitions(7);
BENCHMARK(BM_RawDispatch)->Repetitions(7);
BENCHMARK(BM_CallFunctionDotted)->Repetitions(7);
BENCHMARK(BM_RawDottedCall)->Repetitions(7);
BENCHMARK(BM_UpdaterTick)->Repetitions(7);
BENCHMARK(BM_RawTick)->Repetitions(7);

// Prints each ratio against its reference after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The fastest repetition of each side: the machine's other load only ever adds time.
        for (auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) {
                continue;
            }
            const std::string name = r.run_name.function_name;
            double t = r.GetAdjustedRealTime();
            auto it = times_.find(name);
            if (it == times_.end() || t < it->second) {
                times_[name] = t;
            }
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
