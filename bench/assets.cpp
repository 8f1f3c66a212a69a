// Asset manager: 10 000 assets in 1 000 bundles loaded asynchronously, released and collected,
// against the same with both counts doubled (target: at most 2.3 times the time, so no list walk
// grows with the square of the number of requests). Bundle files live in a temporary directory
// under /tmp, removed at exit; frames run on a manual clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compare.h"
#include "WorkDir.h"
#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/BundleFile.h"
#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/Log.h"
#include "engine/loop/FrameLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using moonport::Assets;

constexpr int kAssetsPerBundle = 10;

const std::filesystem::path& Dir() {
    static const std::filesystem::path dir = bench::WorkDir("assets");
    return dir;
}

std::map<std::string, double>& Results() {
    static std::map<std::string, double> results;
    return results;
}

struct Content {
    std::filesystem::path base;
    moonport::Manifest manifest;
    std::vector<std::string> paths;
};

// `bundles` bundles of kAssetsPerBundle text assets each; every bundle but the first needs the
// first one, so dependencies are counted as well.
const Content& MakeContent(int bundles) {
    static std::map<int, Content> made;
    auto it = made.find(bundles);
    if (it != made.end()) {
        return it->second;
    }
    Content c;
    c.base = Dir() / ("set" + std::to_string(bundles));
    std::filesystem::create_directories(c.base / "assets");
    c.manifest.dirs.push_back("Assets/Bench");
    for (int b = 0; b < bundles; ++b) {
        const std::string bundle = "assets/b" + std::to_string(b) + ".bndlpak";
        engine::BundleWriter writer;
        moonport::BundleRef ref;
        ref.name = bundle;
        ref.id = b;
        if (b > 0) {
            ref.deps.push_back(0);
        }
        c.manifest.bundles.push_back(ref);
        for (int a = 0; a < kAssetsPerBundle; ++a) {
            const std::string asset = "a" + std::to_string(b) + "_" + std::to_string(a) + ".txt";
            writer.Add(asset, "TextAsset", engine::ToBytes("payload of " + asset));
            c.manifest.assets.push_back({asset, b, 0});
            c.paths.push_back("assets/bench/" + asset);
        }
        writer.WriteFile(c.base / bundle);
    }
    return made.emplace(bundles, std::move(c)).first->second;
}

// One round: load every asset asynchronously, run frames until all are done, release them all
// and collect twice (the assets, then their bundles). Answers the seconds it took.
double Round(const Content& c, engine::ManualClock& clock) {
    auto& app = engine::Application::Instance();
    Assets::Reset();
    engine::FrameLoop::Reset();
    app.SetPackagePath(c.base);
    app.SetDataPath(Dir() / "update");
    Assets::Initialize();
    Assets::OnLoadManifest(c.manifest);
    auto frame = [&] {
        clock.Advance(1.0 / 60.0);
        engine::FrameLoop::RunFrame();
    };

    std::vector<std::shared_ptr<moonport::AssetRequest>> requests;
    requests.reserve(c.paths.size());
    const auto t0 = Clock::now();
    for (const auto& path : c.paths) {
        requests.push_back(Assets::LoadAssetAsync(path, "TextAsset"));
    }
    std::size_t done = 0;
    for (int guard = 0; done < requests.size(); ++guard) {
        if (guard > 100000) {
            throw std::runtime_error("the loads did not finish");
        }
        frame();
        while (done < requests.size() && requests[done]->isDone()) {
            ++done;
        }
    }
    for (auto& r : requests) {
        if (!r->error().empty() || !r->asset) {
            throw std::runtime_error("a load failed: " + r->name + " " + r->error());
        }
        Assets::UnloadAsset(r);
    }
    Assets::AddSearchPath("");
    frame();
    Assets::AddSearchPath("");
    frame();
    const auto t1 = Clock::now();
    if (Assets::assetCount() != 0 || Assets::bundleCount() != 0) {
        throw std::runtime_error("not everything was collected");
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

// The two sizes run in turn, so that a change of machine load hits both alike; the best round of
// each counts.
void BM_LoadReleaseCollect(benchmark::State& state) {
    const Content& small = MakeContent(1000);
    const Content& large = MakeContent(2000);
    auto clock = std::make_shared<engine::ManualClock>();
    engine::Application::Instance().SetClock(clock);
    double bestSmall = 1e30;
    double bestLarge = 1e30;
    for (auto _ : state) {
        const double s = Round(small, *clock);
        const double l = Round(large, *clock);
        bestSmall = std::min(bestSmall, s);
        bestLarge = std::min(bestLarge, l);
        state.SetIterationTime(s + l);
    }
    state.counters["ms_10k_assets"] = bestSmall * 1e3;
    state.counters["ms_20k_assets"] = bestLarge * 1e3;
    state.counters["ratio"] = bestLarge / bestSmall;
    Results()["small"] = bestSmall;
    Results()["large"] = bestLarge;
}

BENCHMARK(BM_LoadReleaseCollect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    auto& r = Results();
    if (r.count("small") != 0 && r.count("large") != 0) {
        std::printf(
            "assets: 10000 assets / 1000 bundles %.1f ms, 20000 / 2000 %.1f ms, ratio %.2f (target <= 2.3)\n",
            r["small"] * 1e3, r["large"] * 1e3, r["large"] / r["small"]);
    }
    engine::AssetBundle::UnloadAllAssetBundles(true);
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    return 0;
}
