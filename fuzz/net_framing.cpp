// Random bytes in random chunkings through the receive buffer (both ways of taking packets out),
// the server-packet decoder and the client-packet reader. The packets must be exactly those a
// straight reading of the whole stream finds, and a bad length field must stop framing there.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/ByteArrayBuffer.h"
#include "net/ByteCode.h"
#include "net/PacketCodec.h"
#include "net/Wire.h"

namespace {

using engine::Bytes;
using engine::ByteView;
using moonport::ByteArrayBuffer;
using moonport::ByteCode;
using moonport::PacketCodec;
using moonport::PacketError;
using moonport::PacketQueue;

// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Reference {
    std::vector<Bytes> packets;
    bool broken = false;
};

// The expected result, found without any chunking. The length field does not count its own 4
// bytes: a length of 8 yields a 12-byte packet and moves pos by 12.
Reference ReadStraight(const Bytes& stream, std::int32_t max) {
    Reference ref;
    std::size_t pos = 0;
    while (stream.size() - pos >= 4) {
        const std::int32_t n = moonport::wire::ReadInt32(stream.data() + pos);
        // Tested before waiting for the packet's bytes, so a bad length marks the stream as broken
        // even if nothing follows it.
        if (n < ByteArrayBuffer::kServerMinLength || n > max) {
            ref.broken = true;
            break;
        }
        // An incomplete packet at the end is not an error: it is left out and broken stays false.
        // This check also keeps pos within the stream, so the unsigned subtractions cannot wrap.
        if (stream.size() - pos - 4 < static_cast<std::size_t>(n)) {
            break;
        }
        ref.packets.emplace_back(
            stream.begin() + static_cast<std::ptrdiff_t>(pos),
            stream.begin() + static_cast<std::ptrdiff_t>(pos + 4 + static_cast<std::size_t>(n)));
        pos += 4 + static_cast<std::size_t>(n);
    }
    return ref;
}

void Decode(ByteView packet, ByteCode& code) {
    Check(PacketCodec::DecodeServer(packet, code));
    // A 20-byte packet must give an 8-byte body; one of 12 bytes or fewer must give a body of the
    // base size.
    const std::size_t body = packet.size() > 12 ? packet.size() - 12 : ByteCode::kBaseBodySize;
    Check(code.getBody().size() == body);
    Check(code.getTypeId() == moonport::wire::ReadInt32(packet.data() + 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PacketCodec codec = PacketCodec::FromSettings();
    FuzzedDataProvider fdp(data, size);
    const std::int32_t max = fdp.ConsumeIntegralInRange<std::int32_t>(8, 1 << 16);

    ByteArrayBuffer whole(max);
    ByteArrayBuffer queued(max);
    PacketQueue queue;
    // One object is reused for all packets, so anything left over from an earlier packet would
    // show in Decode's checks.
    ByteCode code;
    Bytes stream;
    std::vector<Bytes> fromSplit;
    std::vector<Bytes> fromQueue;

    while (fdp.remaining_bytes() > 0) {
        // May be 0, giving an empty chunk. The loop still ends, because drawing the number uses up
        // input itself.
        const std::size_t n = fdp.ConsumeIntegralInRange<std::size_t>(0, fdp.remaining_bytes());
        const bool popAll = fdp.ConsumeBool();
        const Bytes chunk = fdp.ConsumeBytes<std::uint8_t>(n);
        stream.insert(stream.end(), chunk.begin(), chunk.end());

        whole.pushByteArray(chunk);
        for (auto& p : whole.split()) {
            Decode(p, code);
            fromSplit.push_back(std::move(p));
        }
        queued.pushByteArray(chunk);
        queued.splitInto(queue);
        // Without popAll up to three packets stay queued, so the next splitInto has to append to a
        // queue that is not empty.
        while (!queue.empty() && (popAll || queue.size() > 3)) {
            fromQueue.emplace_back(queue.front().begin(), queue.front().end());
            queue.pop();
        }

        // Arbitrary bytes as a server packet and as a client packet.
        try {
            // Only PacketError is an accepted refusal; another exception escapes and ends the run.
            PacketCodec::DecodeServer(chunk, code);
        } catch (const PacketError&) {
        }
        try {
            auto p = codec.DecodeClient(chunk);
            (void)codec.ReadToken(p.token);
        } catch (const PacketError&) {
        }
    }
    while (!queue.empty()) {
        fromQueue.emplace_back(queue.front().begin(), queue.front().end());
        queue.pop();
    }

    // Compared once the whole stream is in: where the chunks were cut must change neither the
    // packets nor the broken flag.
    const Reference ref = ReadStraight(stream, max);
    Check(fromSplit == ref.packets);
    Check(fromQueue == ref.packets);
    Check(whole.broken() == ref.broken);
    Check(queued.broken() == ref.broken);
    return 0;
}
