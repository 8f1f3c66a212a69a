// Cost of the script bindings of scene objects and value types against the same work done in pure
// Lua (the usual way a Lua game keeps vectors when its engine has no native ones):
// (a) moving a transform: `t.localPosition = t.localPosition + step` on a bound Transform vs the
//     same on a Lua table with a Lua Vector3 class; (b) vector arithmetic alone, `a + b * 2`, native
//     Vector3 userdata vs the Lua class; (c) reading a scene object's name vs a Lua table field.
// Each iteration runs a batch of ours and a batch of the reference back to back.
#include <benchmark/benchmark.h>

#include <string>

#include "Compare.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/loop/FrameLoop.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"

namespace {

namespace lua = moonport::lua;
using moonport::LuaManager;

constexpr int kBatch = 200;

const char* kScript = R"(
    local LuaVector3 = {}
    LuaVector3.__index = LuaVector3
    local function V(x, y, z) return setmetatable({x = x, y = y, z = z}, LuaVector3) end
    LuaVector3.__add = function(a, b) return V(a.x + b.x, a.y + b.y, a.z + b.z) end
    LuaVector3.__mul = function(a, s) return V(a.x * s, a.y * s, a.z * s) end

    local t = GameObject.New("Bench").transform
    local step = Vector3.New(0.1, 0, 0)
    local luaT = {localPosition = V(0, 0, 0)}
    local luaStep = V(0.1, 0, 0)
    function MoveNative() for i = 1, 50 do t.localPosition = t.localPosition + step end end
    function MoveLua() for i = 1, 50 do luaT.localPosition = luaT.localPosition + luaStep end end

    local a, b = Vector3.New(1, 2, 3), Vector3.New(4, 5, 6)
    local la, lb = V(1, 2, 3), V(4, 5, 6)
    function MathNative() local r; for i = 1, 50 do r = a + b * 2 end return r end
    function MathLua() local r; for i = 1, 50 do r = la + lb * 2 end return r end

    local go = t.gameObject
    local luaGo = {name = "Bench"}
    function NameNative() local n; for i = 1, 50 do n = go.name end return n end
    function NameLua() local n; for i = 1, 50 do n = luaGo.name end return n end
)";

struct Env {
    Env() {
        LuaManager::onEnvironmentCreated = moonport::InstallScriptBindings;
        LuaManager::CreateEnvironment();
        LuaManager::DoString(kScript, "bench");
    }
    ~Env() {
        LuaManager::Shutdown();
        engine::FrameLoop::Reset();
    }
    lua::Ref Fn(const char* name) { return LuaManager::luaEnv->GetGlobal(name).AsRef(); }
};

void Run(benchmark::State& state, const char* label, const char* ours, const char* reference) {
    Env env;
    lua::Ref o = env.Fn(ours);
    lua::Ref r = env.Fn(reference);
    bench::Compare(
        state, label, kBatch, [&](int) { o.Call({}); }, [&](int) { r.Call({}); });
}

void BM_MoveTransform(benchmark::State& state) {
    Run(state, "transform move, bound Transform / Lua table", "MoveNative", "MoveLua");
}
void BM_VectorMath(benchmark::State& state) {
    Run(state, "a + b * 2, native Vector3 / Lua Vector3", "MathNative", "MathLua");
}
void BM_ReadName(benchmark::State& state) {
    Run(state, "go.name, bound GameObject / Lua table", "NameNative", "NameLua");
}

BENCHMARK(BM_MoveTransform)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorMath)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadName)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    bench::PrintRatios({{"transform move, bound Transform / Lua table", 3.5},
                        {"a + b * 2, native Vector3 / Lua Vector3", 2.0},
                        {"go.name, bound GameObject / Lua table", 12.0}});
    return 0;
}
