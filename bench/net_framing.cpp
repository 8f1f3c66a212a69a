// Framing and decoding of the game-server stream. (1) 1 M server packets with 16-byte bodies fed
// in 20480-byte reads through the receive buffer, the packet queue and the decoder, against a
// memcpy of the same bytes in the same reads; the ratio is ours/memcpy throughput (target at
// least 0.25). (2) One 4 MiB packet arriving in 20480-byte reads: the bytes the receive buffer
// copies, as a multiple of the packet size (target at most 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Compare.h"
#include "net/ByteArrayBuffer.h"
#include "net/ByteCode.h"
#include "net/PacketCodec.h"
#include "net/SocketClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using moonport::ByteArrayBuffer;
using moonport::ByteCode;
using moonport::PacketCodec;
using moonport::PacketQueue;

// A packet takes 12 bytes around its body, so the stream is 1,000,000 x 28 = 28,000,000 bytes. One
// 20480-byte read holds 731 whole packets (20468 bytes) and the first 12 bytes of the next, so
// reads keep ending inside packets and the buffer has to carry the rest over.
constexpr std::size_t kPackets = 1'000'000;
constexpr std::size_t kBody = 16;
constexpr std::size_t kRead = moonport::SocketClient::MAX_READ;
constexpr std::size_t kLargeBody = (4u << 20) - 12;  // the whole packet is 4 MiB

const engine::Bytes& SmallPacketStream() {
    // A function-local static, so the stream is built on the first call and shared by later runs.
    // BM_FramingVsMemcpy makes that call before its loop, which keeps the encoding out of the
    // timing.
    static const engine::Bytes stream = [] {
        engine::Bytes out;
        out.reserve(kPackets * (12 + kBody));
        engine::Bytes body(kBody);
        for (std::size_t i = 0; i < kPackets; ++i) {
            // The packet number overwrites the start of the body and the rest stays zero, so kBody
            // must be at least sizeof i.
            std::memcpy(body.data(), &i, sizeof i);
            // The mask keeps the type id in 0..32767, never negative: packet 32767 has id 32767
            // and packet 32768 starts again at 0.
            PacketCodec::AppendServer(out, static_cast<std::int32_t>(i & 0x7fff), 0, body);
        }
        return out;
    }();
    return stream;
}

// Report text by title, filled by the benchmarks and printed by main. The library may call a
// benchmark function several times while it settles the iteration count; assigning by key leaves
// just the last run's line.
std::map<std::string, std::string>& Lines() {
    static std::map<std::string, std::string> lines;
    return lines;
}

// Returns the sum of type ids so the work cannot be skipped.
std::uint64_t FrameAndDecode(const engine::Bytes& stream, ByteArrayBuffer& buffer, PacketQueue& queue,
                             ByteCode& code, std::size_t& packets) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < stream.size(); at += kRead) {
        // The last read is shorter: after 1367 full reads, 3840 bytes remain.
        const std::size_t n = std::min(kRead, stream.size() - at);
        buffer.pushByteArray(engine::ByteView(stream.data() + at, n));
        // Complete packets move to the queue after each read and are drained at once, as a client
        // would do. A cut packet waits in the buffer for the next push.
        buffer.splitInto(queue);
        while (!queue.empty()) {
            PacketCodec::DecodeServer(queue.front(), code);
            // The body is read before pop(), so this holds whether or not the decoder copies it
            // out of the queued packet. Indexing byte 0 relies on the bodies not being empty.
            sum += static_cast<std::uint64_t>(code.getTypeId()) + code.getBody()[0];
            ++packets;
            queue.pop();
        }
    }
    return sum;
}

void BM_FramingVsMemcpy(benchmark::State& state) {
    const engine::Bytes& stream = SmallPacketStream();
    // Filling the target writes to its pages now, so the timed memcpy does not pay for their first
    // touch.
    engine::Bytes target(stream.size(), 1);
    // These outlive the loop, so storage they have grown can be reused by later iterations. The
    // stream ends on a packet boundary, so no partial packet is carried from one iteration into
    // the next.
    ByteArrayBuffer buffer;
    PacketQueue queue;
    ByteCode code;
    double oursSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        std::size_t packets = 0;
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(FrameAndDecode(stream, buffer, queue, code, packets));
        auto t1 = Clock::now();
        for (std::size_t at = 0; at < stream.size(); at += kRead) {
            std::memcpy(target.data() + at, stream.data() + at, std::min(kRead, stream.size() - at));
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        // Checked before the time is recorded, so a run that dropped or invented packets reports
        // an error and no ratio.
        if (packets != kPackets) {
            state.SkipWithError("lost packets");
            return;
        }
        const double spent = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(spent);
        oursSeconds += spent;
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Both sides handle the same bytes, so the throughput ratio is the inverse of the time ratio:
    // 40 ms for ours and 10 ms for memcpy give 0.25.
    const double ratio = copySeconds / oursSeconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["ratio_vs_memcpy"] = ratio;
    state.counters["ns_per_packet"] = oursSeconds / static_cast<double>(state.iterations() * kPackets) * 1e9;
    char line[160];
    std::snprintf(line, sizeof line, "%.3f (target >= 0.25), %.1f ns per packet, memcpy %.2f GB/s", ratio,
                  oursSeconds / static_cast<double>(state.iterations() * kPackets) * 1e9,
                  static_cast<double>(state.iterations() * stream.size()) / copySeconds / 1e9);
    Lines()["ratio ours/memcpy throughput, 1 M packets of 16-byte bodies"] = line;
}

void BM_LargePacketCopies(benchmark::State& state) {
    const engine::Bytes packet = PacketCodec::EncodeServer(7, 0, engine::Bytes(kLargeBody, 0x5a));
    double multiple = 0;
    for (auto _ : state) {
        // A new buffer for each iteration starts the copy count at zero and includes the cost of
        // growing to hold the packet.
        ByteArrayBuffer buffer;
        PacketQueue queue;
        for (std::size_t at = 0; at < packet.size(); at += kRead) {
            buffer.pushByteArray(engine::ByteView(packet.data() + at, std::min(kRead, packet.size() - at)));
            // Splitting is tried after all 205 reads, though the packet is complete only with the
            // last one (16384 bytes), so work repeated on an incomplete packet would show in the
            // count.
            buffer.splitInto(queue);
        }
        // The size test comes first because front() must not be called on an empty queue.
        if (queue.size() != 1 || queue.front().size() != packet.size()) {
            state.SkipWithError("the packet did not come out whole");
            return;
        }
        multiple = static_cast<double>(buffer.bytesCopied()) / static_cast<double>(packet.size());
        benchmark::DoNotOptimize(queue.front().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
    state.counters["copied_x_packet"] = multiple;
    char line[96];
    std::snprintf(line, sizeof line, "%.3f (target <= 3)", multiple);
    Lines()["bytes copied / packet size, one 4 MiB packet in 20480-byte reads"] = line;
}

// Manual time is needed because an iteration also runs the memcpy reference; only the span given
// to SetIterationTime counts.
BENCHMARK(BM_FramingVsMemcpy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargePacketCopies)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    for (const auto& [name, value] : Lines()) {
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    }
    return 0;
}
