#include "engine/content/SilentOgg.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace engine {
namespace {

// Vorbis packs fields from the least significant bit of each byte up.
class BitWriter {
  public:
    void Put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (used_ == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1u) {
                bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (1u << used_));
            }
            used_ = (used_ + 1) % 8;
        }
    }
    void PutBytes(std::string_view text) {
        for (char c : text) {
            Put(static_cast<std::uint8_t>(c), 8);
        }
    }
    Bytes Take() { return std::move(bytes_); }

  private:
    Bytes bytes_;
    int used_ = 0;
};

void PutLe(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

std::uint32_t OggCrc(const Bytes& page) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) {
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            }
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::uint8_t b : page) {
        crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ b];
    }
    return crc;
}

// One Ogg page holding whole packets (each under 255 * 255 bytes).
void AppendPage(Bytes& out, const std::vector<Bytes>& packets, std::uint8_t flags, std::uint64_t granule,
                std::uint32_t sequence) {
    Bytes page = {'O', 'g', 'g', 'S', 0, flags};
    PutLe(page, granule, 8);
    PutLe(page, 0x4D50u, 4);  // stream serial number
    PutLe(page, sequence, 4);
    PutLe(page, 0, 4);  // CRC, filled in below
    Bytes lacing;
    for (auto& p : packets) {
        std::size_t n = p.size();
        while (n >= 255) {
            lacing.push_back(255);
            n -= 255;
        }
        lacing.push_back(static_cast<std::uint8_t>(n));
    }
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    for (auto& p : packets) {
        page.insert(page.end(), p.begin(), p.end());
    }
    std::uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; ++i) {
        page[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    out.insert(out.end(), page.begin(), page.end());
}

Bytes IdentificationHeader(int channels, int frequency) {
    BitWriter w;
    w.Put(1, 8);
    w.PutBytes("vorbis");
    w.Put(0, 32);  // version
    w.Put(static_cast<std::uint32_t>(channels), 8);
    w.Put(static_cast<std::uint32_t>(frequency), 32);
    w.Put(0, 32);  // bitrate maximum
    w.Put(0, 32);  // bitrate nominal
    w.Put(0, 32);  // bitrate minimum
    w.Put(8, 4);   // short blocks of 256 samples
    w.Put(11, 4);  // long blocks of 2048 samples
    w.Put(1, 1);   // framing
    return w.Take();
}

Bytes CommentHeader() {
    static constexpr std::string_view kVendor = "engine silence";
    BitWriter w;
    w.Put(3, 8);
    w.PutBytes("vorbis");
    w.Put(static_cast<std::uint32_t>(kVendor.size()), 32);
    w.PutBytes(kVendor);
    w.Put(0, 32);  // no user comments
    w.Put(1, 1);
    return w.Take();
}

// The smallest setup that decodes: one two-entry codebook, a floor 1 without partitions, an empty
// residue, one mapping and one short-block mode. Every audio packet marks all channels unused.
Bytes SetupHeader() {
    BitWriter w;
    w.Put(5, 8);
    w.PutBytes("vorbis");
    w.Put(0, 8);          // one codebook
    w.Put(0x564342, 24);  // codebook sync
    w.Put(1, 16);         // dimensions
    w.Put(2, 24);         // entries
    w.Put(0, 1);          // not ordered
    w.Put(0, 1);          // not sparse
    w.Put(0, 5);          // entry 0: length 1
    w.Put(0, 5);          // entry 1: length 1
    w.Put(0, 4);          // no lookup
    w.Put(0, 6);          // one time-domain transform
    w.Put(0, 16);
    w.Put(0, 6);   // one floor
    w.Put(1, 16);  // floor type 1
    w.Put(0, 5);   // no partitions
    w.Put(0, 2);   // multiplier 1
    w.Put(7, 4);   // range bits
    w.Put(0, 6);   // one residue
    w.Put(0, 16);  // residue type 0
    w.Put(0, 24);  // begin
    w.Put(0, 24);  // end
    w.Put(0, 24);  // partition size 1
    w.Put(0, 6);   // one classification
    w.Put(0, 8);   // classbook 0
    w.Put(0, 3);   // cascade low bits
    w.Put(0, 1);   // no high bits
    w.Put(0, 6);   // one mapping
    w.Put(0, 16);  // mapping type 0
    w.Put(0, 1);   // one submap
    w.Put(0, 1);   // no coupling
    w.Put(0, 2);   // reserved
    w.Put(0, 8);   // submap time config (unused)
    w.Put(0, 8);   // floor 0
    w.Put(0, 8);   // residue 0
    w.Put(0, 6);   // one mode
    w.Put(0, 1);   // short blocks
    w.Put(0, 16);  // window type
    w.Put(0, 16);  // transform type
    w.Put(0, 8);   // mapping 0
    w.Put(1, 1);   // framing
    return w.Take();
}

Bytes SilentPacket(int channels) {
    BitWriter w;
    w.Put(0, 1);  // audio packet
    for (int c = 0; c < channels; ++c) {
        w.Put(0, 1);  // floor unused: the channel is silent
    }
    return w.Take();
}

}  // namespace

Bytes SilentOgg::Encode(int channels, int frequency, int frames) {
    if (channels < 1 || channels > 255 || frequency <= 0 || frames < 0) {
        throw std::invalid_argument(
            "Failed to encode silence: channels must be 1..255, the frequency positive "
            "and the length not negative");
    }
    Bytes out;
    AppendPage(out, {IdentificationHeader(channels, frequency)}, 0x02, 0, 0);
    AppendPage(out, {CommentHeader(), SetupHeader()}, 0x00, 0, 1);
    // The first packet only primes the overlap; each further one yields a block of frames.
    int blocks = (frames + kFramesPerPacket - 1) / kFramesPerPacket;
    Bytes packet = SilentPacket(channels);
    std::vector<Bytes> packets(static_cast<std::size_t>(blocks) + 1, packet);
    std::uint32_t sequence = 2;
    std::uint64_t granule = 0;
    constexpr std::size_t kPacketsPerPage = 200;
    for (std::size_t first = 0; first < packets.size(); first += kPacketsPerPage) {
        std::size_t count = std::min(kPacketsPerPage, packets.size() - first);
        std::vector<Bytes> pagePackets(packets.begin() + static_cast<std::ptrdiff_t>(first),
                                       packets.begin() + static_cast<std::ptrdiff_t>(first + count));
        granule += static_cast<std::uint64_t>(first == 0 ? count - 1 : count) * kFramesPerPacket;
        bool last = first + count == packets.size();
        // The last page's position cuts the final block to the exact length.
        AppendPage(out, pagePackets, last ? 0x04 : 0x00, last ? static_cast<std::uint64_t>(frames) : granule,
                   sequence++);
    }
    return out;
}

}  // namespace engine
