// Cost of calling into Lua through the bridge against the raw Lua C API doing the same work:
// (a) the per-frame tick: "Update(dt, udt)" through a cached function Ref vs lua_pcall of the
//     same function taken from the registry; (b) a call by dotted name, "Net.OnSocket" with three
//     arguments (with and without keeping results), vs lua_getglobal + lua_getfield + lua_pcall.
//     Each iteration runs a batch of ours and a batch of the reference back to back; the ratio
//     is our cost over the reference's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "Compare.h"
#include "lua/LuaStack.h"

namespace {

namespace lua = moonport::lua;

constexpr int kBatch = 2000;

const char* kScript = R"(
    local total = 0
    function Update(dt, udt) total = total + dt + udt end
    Net = { received = 0 }
    function Net.OnSocket(kind, body, err) Net.received = Net.received + kind + err + #body end
)";

void BM_UpdateTick(benchmark::State& state) {
    lua::State env;
    env.DoString(kScript);
    lua_State* L = env.Raw();
    lua::Ref update = env.GetGlobal("Update").AsRef();
    lua_getglobal(L, "Update");
    int raw = luaL_ref(L, LUA_REGISTRYINDEX);
    const float dt = 0.016f;
    const float udt = 0.017f;
    bench::Compare(
        state, "Update(dt, udt) via cached Ref vs raw lua_pcall", kBatch,
        [&](int) {
            update.Call({lua::Value(dt), lua::Value(udt)});
        },
        [&](int) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, raw);
            lua_pushnumber(L, dt);
            lua_pushnumber(L, udt);
            if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
                lua_pop(L, 1);
            }
        });
    luaL_unref(L, LUA_REGISTRYINDEX, raw);
}

// The reference: Net.OnSocket(kind, body, 0) through the raw API.
void RawNetOnSocket(lua_State* L, int kind, const std::string& body) {
    lua_getglobal(L, "Net");
    lua_getfield(L, -1, "OnSocket");
    lua_pushinteger(L, kind);
    lua_pushlstring(L, body.data(), body.size());
    lua_pushinteger(L, 0);
    if (lua_pcall(L, 3, 0, 0) != LUA_OK) {
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void BM_CallByName(benchmark::State& state) {
    lua::State env;
    env.DoString(kScript);
    lua_State* L = env.Raw();
    const std::string body = "0123456789abcd";  // a short packet body
    bench::Compare(
        state, "CallPath(\"Net.OnSocket\", 3 args) vs getglobal+getfield+pcall", kBatch,
        [&](int i) {
            env.CallPath("Net.OnSocket", {lua::Value(i & 7), lua::Value(body), lua::Value(0)});
        },
        [&](int i) { RawNetOnSocket(L, i & 7, body); });
}

// The shape of a call by name whose results are not wanted (a notification, a network event).
void BM_TryCallByName(benchmark::State& state) {
    lua::State env;
    env.DoString(kScript);
    lua_State* L = env.Raw();
    const std::string body = "0123456789abcd";
    bench::Compare(
        state, "TryCallPath(\"Net.OnSocket\", 3 args), results dropped, vs getglobal+getfield+pcall", kBatch,
        [&](int i) {
            env.TryCallPath("Net.OnSocket", {lua::Value(i & 7), lua::Value(body), lua::Value(0)});
        },
        [&](int i) { RawNetOnSocket(L, i & 7, body); });
}

BENCHMARK(BM_UpdateTick)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallByName)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TryCallByName)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    bench::PrintRatios({}, "ours/reference cost");
    return 0;
}
