// Start-up with a large manifest: reading a 100 000-asset manifest's record stream and merging it
// into the asset manager's tables, with a first lookup, against reading the file's bytes, in the
// same run; and the peak resident memory of that start-up in a process of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "updatestore/FileIO.h"

namespace {

using Clock = std::chrono::steady_clock;
using moonport::Assets;
using moonport::Manifest;
namespace store = moonport::store;

constexpr int kAssets = 100000;
constexpr int kBundles = 5000;
constexpr int kDirs = 2000;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::map<std::string, double>& Results() {
    static std::map<std::string, double> results;
    return results;
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

const std::string& ManifestFile() {
    static const std::string path = [] {
        Manifest m;
        m.activeVariants = {"hd.hd", "sd.sd"};
        char text[128];
        for (int d = 0; d < kDirs; ++d) {
            std::snprintf(text, sizeof text, "Assets/ArtResources/Group%02d/Set%04d", d % 40, d);
            m.dirs.emplace_back(text);
        }
        for (int b = 0; b < kBundles; ++b) {
            std::snprintf(text, sizeof text, "assets/artresources/group%02d/set%04d.bndlpak", b % 40, b);
            moonport::BundleRef bundle{text, b, {}, 40000 + b, "0a1b2c3d"};
            if (b > 0) {
                bundle.deps = {b - 1, b / 2};
            }
            m.bundles.push_back(std::move(bundle));
        }
        for (int a = 0; a < kAssets; ++a) {
            std::snprintf(text, sizeof text, "Item_%06d.prefab", a);
            m.assets.push_back({text, a % kBundles, a % kDirs});
        }
        const engine::Bytes bytes = m.ToBytes();
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("mp_bench_manifest_" + std::to_string(::getpid()) + ".bytes"))
                                     .string();
        std::FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

// The parts of the last start-up, in seconds.
double lastDecode = 0;
double lastMerge = 0;

// What start-up does with a manifest's bytes: read them, decode the records, merge them into the
// tables, and answer a first lookup.
bool StartUp(const std::string& path) {
    Assets::Clear();  // at start-up the tables are empty
    const engine::Bytes bytes = store::ReadWholeFile(path);
    auto t0 = Clock::now();
    Manifest m = Manifest::FromBytes(bytes, path, nullptr);
    auto t1 = Clock::now();
    Assets::OnLoadManifest(std::move(m));
    const bool found = Assets::CheckExistPath("Assets/ArtResources/Group00/Set0000/Item_000000.prefab");
    auto t2 = Clock::now();
    lastDecode = Seconds(t0, t1);
    lastMerge = Seconds(t1, t2);
    return found;
}

void BM_ManifestStartUp(benchmark::State& state) {
    const std::string& path = ManifestFile();
    double oursSeconds = 1e9;
    double readSeconds = 1e9;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const engine::Bytes bytes = store::ReadWholeFile(path);
        benchmark::DoNotOptimize(bytes.data());
        readSeconds = std::min(readSeconds, Seconds(t0, Clock::now()));
        Assets::Clear();  // the previous round's tables are not part of this start-up
        auto t1 = Clock::now();
        const bool found = StartUp(path);
        auto t2 = Clock::now();
        if (!found || Assets::assetIndex().size() != static_cast<std::size_t>(kAssets)) {
            state.SkipWithError("the manifest was not merged whole");
            return;
        }
        if (Seconds(t1, t2) < oursSeconds) {
            oursSeconds = Seconds(t1, t2);
            state.counters["decode_ms"] = lastDecode * 1e3;
            state.counters["merge_ms"] = lastMerge * 1e3;
        }
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["read_ms"] = readSeconds * 1e3;
    state.counters["startup_ms"] = oursSeconds * 1e3;
    Results()["start-up with a 100 000-asset manifest / reading its bytes (target <= 5)"] =
        oursSeconds / readSeconds;
}

// The peak resident set of this process in KiB, from /proc (the rusage figure of a spawned child
// also counts its parent's pages from before the exec).
long PeakKiB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kib;
}

// Peak resident set in KiB of this program run as `mode` on the file; -1 when it failed.
double ChildPeak(const char* mode, const std::string& path) {
    const std::string command = "'" + Self() + "' " + mode + " '" + path + "'";
    std::FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) {
        return -1;
    }
    long kib = -1;
    if (std::fscanf(child, "%ld", &kib) != 1) {
        kib = -1;
    }
    return ::pclose(child) == 0 ? static_cast<double>(kib) : -1;
}

// The start-up in a fresh process, so its peak resident set is the start-up's alone; beside it,
// the same program only reading the bytes.
void BM_ManifestStartUpPeakMemory(benchmark::State& state) {
    const std::string& path = ManifestFile();
    for (auto _ : state) {
        const double base = ChildPeak("--read-child", path);
        const double peak = ChildPeak("--startup-child", path);
        if (base < 0 || peak < 0) {
            state.SkipWithError("the start-up process failed");
            return;
        }
        state.counters["read_only_peak_MiB"] = base / 1024.0;
        state.counters["peak_rss_MiB"] = peak / 1024.0;
        Results()["peak resident memory of that start-up, MiB (target < 40)"] = peak / 1024.0;
    }
}

BENCHMARK(BM_ManifestStartUp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ManifestStartUpPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--startup-child") == 0) {
        const bool ok = StartUp(argv[2]);
        std::printf("%ld\n", PeakKiB());
        return ok ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0) {
        const engine::Bytes bytes = store::ReadWholeFile(argv[2]);
        std::printf("%ld\n", PeakKiB());
        return bytes.empty() ? 1 : 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(ManifestFile(), ec);
    for (const auto& [name, value] : Results()) {
        std::printf("%s: %.2f\n", name.c_str(), value);
    }
    return 0;
}
