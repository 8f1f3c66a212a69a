// The check of an installed bundle at its first load in a run: its bytes against the record's
// length and CRC-32 (every byte read once), then the bundle opened, against opening it and reading
// every entry once, as the game does when it uses the bundle (target: at most 3 times the
// time; the CRC-32 alone runs at about two thirds of the speed of reading bytes that are in
// the page cache). Files live in a temporary directory under /tmp, removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "Compare.h"
#include "WorkDir.h"
#include "download/HashUtility.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/BundleFile.h"
#include "updatestore/InstalledCheck.h"

namespace {

constexpr int kEntries = 64;
constexpr std::size_t kEntryBytes = 128 * 1024;  // 8 MiB in all

const std::filesystem::path& Dir() {
    static const std::filesystem::path dir = bench::WorkDir("check");
    return dir;
}

// The bundle file and its record.
std::pair<std::filesystem::path, moonport::VFile> Bundle() {
    static const auto made = [] {
        engine::BundleWriter writer;
        std::mt19937_64 rng(7);
        for (int e = 0; e < kEntries; ++e) {
            engine::Bytes bytes(kEntryBytes);
            for (auto& b : bytes) {
                b = static_cast<std::uint8_t>(rng());
            }
            writer.Add("entry" + std::to_string(e) + ".bytes", "TextAsset", std::move(bytes));
        }
        const auto path = Dir() / "bundle.bndlpak";
        writer.WriteFile(path);
        std::ifstream in(path, std::ios::binary);
        engine::Bytes all((std::istreambuf_iterator<char>(in)), {});
        moonport::VFile record;
        record.name = "bundle.bndlpak";
        record.len = static_cast<std::int64_t>(all.size());
        record.hash = moonport::res::HashUtility::GetCRC32Hash(all);
        return std::make_pair(path, record);
    }();
    return made;
}

void BM_FirstLoadChecked(benchmark::State& state) {
    const auto [path, record] = Bundle();
    std::size_t sink = 0;
    bench::Compare(
        state, "first load checked / unchecked load and one read of every entry", 4,
        [&, path = path, record = record](int) {
            if (!moonport::InstalledCheck::Compare(path.string(), 0, record.len, record).empty()) {
                state.SkipWithError("the check failed");
                return;
            }
            auto bundle = engine::AssetBundle::LoadFromFile(path);
            bundle->Unload(true);
        },
        [&, path = path](int) {
            auto bundle = engine::AssetBundle::LoadFromFile(path);
            for (const auto& entry : bundle->entries()) {
                sink += bundle->ReadEntry(entry).size();
            }
            bundle->Unload(true);
        });
    benchmark::DoNotOptimize(sink);
}

BENCHMARK(BM_FirstLoadChecked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

int main(int argc, char** argv) {
    const bool ran = bench::RunBenchmarks(argc, argv);
    std::error_code ec;
    std::filesystem::remove_all(Dir(), ec);
    if (!ran) {
        return 1;
    }
    bench::PrintRatios({{"first load checked / unchecked load and one read of every entry", 3.0}});
    return 0;
}
