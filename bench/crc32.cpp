// CRC-32 throughput of the shell's entry points over 64 MiB against zlib's crc32 on the same
// buffer. Each iteration times ours and zlib back to back; the ratio is ours/zlib throughput.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "Compare.h"
#include "download/CRC32.h"
#include "download/Crc32Kernel.h"
#include "download/HashUtility.h"

namespace {

// Must stay a multiple of 8, because the fill below writes eight bytes at a time.
constexpr std::size_t kSize = 64u << 20;

// Filled on the first call from a fixed seed, so each run of the program hashes the same bytes.
const engine::Bytes& Buffer() {
    static const engine::Bytes data = [] {
        engine::Bytes out(kSize);
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i < out.size(); i += 8) {
            std::uint64_t v = rng();
            for (int k = 0; k < 8; ++k) {
                // Lowest byte first, which gives the same buffer on any byte order: 0x0102 is
                // stored as 02, 01 and then zeros.
                out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
        return out;
    }();
    return data;
}

std::uint32_t Zlib(engine::ByteView bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// `ours` returns the CRC-32 as a number so it can be checked against zlib once.
void AgainstZlib(benchmark::State& state, const std::string& name,
                 const std::function<std::uint32_t()>& ours) {
    const engine::Bytes& data = Buffer();
    // This untimed comparison comes first, so a wrong result is reported as an error and no ratio
    // is recorded for it.
    if (ours() != Zlib(data)) {
        state.SkipWithError("result differs from zlib");
        return;
    }
    bench::CompareThroughput(
        state, name, "zlib", data.size(),
        [&] {
            std::uint32_t a = ours();
            benchmark::DoNotOptimize(a);
        },
        [&] {
            std::uint32_t b = Zlib(data);
            benchmark::DoNotOptimize(b);
        });
}

// The reference alone, on the library's own timer; it records no ratio and never sets an iteration
// time, hence no UseManualTime below.
void BM_Zlib(benchmark::State& state) {
    const engine::Bytes& data = Buffer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Zlib(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_HashText(benchmark::State& state) {
    AgainstZlib(state, "GetCRC32Hash (text)", [] {
        std::string text = moonport::res::HashUtility::GetCRC32Hash(engine::ByteView(Buffer()));
        // Turns the hexadecimal text back into a number for the check. This parsing is timed too,
        // but it covers a few digits against 64 MiB of hashing.
        return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    });
}

void BM_HashValue(benchmark::State& state) {
    AgainstZlib(state, "GetCrc (value)", [] { return moonport::res::HashUtility::GetCrc(Buffer()); });
}

void BM_StaticGetCRC32(benchmark::State& state) {
    AgainstZlib(state, "CRC32::GetCRC32 (packets)",
                [] { return static_cast<std::uint32_t>(moonport::CRC32::GetCRC32(Buffer())); });
}

void BM_SlicedFallback(benchmark::State& state) {
    // The kernel function works on the bare register, so the caller supplies the all-ones start
    // and the final inversion that CRC-32 needs.
    AgainstZlib(state, "slicing-by-16 fallback",
                [] { return ~moonport::res::crc32_kernel::UpdateSliced(0xFFFFFFFFu, Buffer()); });
}

void BM_ByteTable(benchmark::State& state) {
    AgainstZlib(state, "byte-at-a-time table", [] {
        const auto& table = moonport::CRC32::GetCRC32Table();
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::uint8_t b : Buffer()) {
            // The low byte of the register, mixed with the input byte, picks the table entry, and
            // the other bits move down by eight. A first byte of 0x00 picks entry 0xFF and leaves
            // 0x00FFFFFF to combine with it.
            reg = static_cast<std::uint32_t>(table[(reg ^ b) & 0xFFu]) ^ (reg >> 8);
        }
        return ~reg;
    });
}

BENCHMARK(BM_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashText)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashValue)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticGetCRC32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlicedFallback)->UseManualTime()->Unit(benchmark::kMillisecond);
// Fixed at three iterations, so the library does not search for a count.
BENCHMARK(BM_ByteTable)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    std::printf("CRC-32 over 64 MiB, carry-less folding %s\n",
                moonport::res::crc32_kernel::HasFolding() ? "available" : "not available");
    // No targets are passed, since PrintRatios words a target as an upper limit and here a higher
    // ratio is better: above 1 means ours is faster than zlib.
    bench::PrintRatios({}, "ours/zlib throughput");
    return 0;
}
