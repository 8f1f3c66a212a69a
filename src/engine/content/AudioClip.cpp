/*
 * Turns Ogg Vorbis data into audio clips and reads clips back as interleaved floats. DecodeOgg
 * checks the comment header, opens a decoder and then picks a form by length: a short clip is
 * decoded at once into 16-bit samples, a long one keeps a copy of the compressed bytes.
 * AudioClipReader hides that choice behind Read and Seek, with its own position and, for a
 * streamed clip, its own decoder, so readers of one clip do not disturb each other. Lengths and
 * positions count frames, one sample for every channel, while buffer sizes count single samples.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/content/ContentDefaults.h"
#include "engine/core/BuildSettings.h"

#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace engine {
namespace {

// The texts are clauses that finish a message such as "Failed to decode audio clip 'x': ...",
// hence no capital and no full stop. Callers append the number, which tells apart the codes that
// share a text.
const char* VorbisErrorText(int error) {
    switch (error) {
        case VORBIS_outofmem:
            return "out of memory";
        case VORBIS_feature_not_supported:
            return "it uses an unsupported Vorbis feature (floor 0)";
        case VORBIS_too_many_channels:
            return "it has too many channels";
        case VORBIS_unexpected_eof:
            return "the data is truncated";
        case VORBIS_invalid_setup:
        case VORBIS_invalid_stream:
            return "the Vorbis stream is damaged";
        case VORBIS_missing_capture_pattern:
        case VORBIS_invalid_first_page:
        case VORBIS_invalid_stream_structure_version:
            return "it is not an Ogg stream";
        case VORBIS_bad_packet_type:
            return "the Ogg stream holds no Vorbis audio";
        default:
            return "the Ogg Vorbis data is damaged";
    }
}

// The caller must have checked that four bytes exist at `at`. Each byte is widened before its
// shift, so a high top byte cannot run into the sign bit of an int. Bytes 10 01 00 00 (hex) give
// 0x110, which is 272.
std::uint32_t ReadLe32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Walks the Ogg pages to the second packet (the comment header) and checks that its lengths stay
// inside it. The decoder trusts those lengths for its allocations and crashes while cleaning up
// after one of them fails, so damaged comments are refused here. Answers the bytes the decoder
// will allocate for the comments.
std::uint64_t CheckCommentHeader(ByteView data) {
    // Both outlive a single page, because a packet may begin on one page and go on in the next.
    Bytes packet;
    int packetIndex = 0;
    std::size_t pos = 0;
    while (packetIndex < 2) {
        // 27 bytes is the fixed part of an Ogg page header; its last byte, at 26, counts the
        // segment lengths that follow. `pos` stays within the data because `end` is checked below,
        // so the subtraction cannot wrap.
        if (data.size() - pos < 27) {
            throw std::runtime_error("the data is truncated");
        }
        if (std::memcmp(data.data() + pos, "OggS", 4) != 0 || data[pos + 4] != 0) {
            throw std::runtime_error("it is not an Ogg stream");
        }
        std::size_t segments = data[pos + 26];
        std::size_t body = pos + 27 + segments;
        if (data.size() < body) {
            throw std::runtime_error("the data is truncated");
        }
        for (std::size_t i = 0; i < segments && packetIndex < 2; ++i) {
            std::size_t lace = data[pos + 27 + i];
            if (data.size() - body < lace) {
                throw std::runtime_error("the data is truncated");
            }
            // Packet 0, the identification header, is only stepped over; just the bytes of packet
            // 1 are collected.
            if (packetIndex == 1) {
                packet.insert(packet.end(), data.begin() + static_cast<std::ptrdiff_t>(body),
                              data.begin() + static_cast<std::ptrdiff_t>(body + lace));
            }
            body += lace;
            // A segment shorter than 255 bytes ends its packet. A packet of 600 bytes is stored as
            // 255, 255, 90, and one of 510 as 255, 255, 0, so a length of 0 counts as an end too.
            if (lace < 255) {
                ++packetIndex;
            }
        }
        // Skip whatever the page holds after the packet we stopped at.
        std::size_t end = pos + 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            end += data[pos + 27 + i];
        }
        if (end > data.size()) {
            throw std::runtime_error("the data is truncated");
        }
        // Every round moves on by at least the 27 header bytes, so the loop ends even on pages
        // without segments.
        pos = end;
    }
    auto damaged = [] { return std::runtime_error("the comment header is damaged"); };
    // The smallest packet accepted is the type byte 3, the six letters and the four bytes of the
    // vendor length. This also makes the first take below start inside the packet.
    if (packet.size() < 7 + 4 || packet[0] != 3 || std::memcmp(packet.data() + 1, "vorbis", 6) != 0) {
        throw std::runtime_error("the Ogg stream holds no Vorbis comment header");
    }
    std::size_t at = 7;
    // Steps over n bytes or throws. Comparing n with what is left, instead of adding it to `at`,
    // keeps a huge length from wrapping. After take(4) the field just passed lies at `at - 4`.
    auto take = [&](std::uint64_t n) {
        if (packet.size() - at < n) {
            throw damaged();
        }
        at += static_cast<std::size_t>(n);
    };
    take(4);
    std::uint64_t vendor = ReadLe32(packet, at - 4);
    take(vendor);
    take(4);
    std::uint64_t count = ReadLe32(packet, at - 4);
    // Counts a terminator for each string and one pointer per comment. With 8-byte pointers, a
    // vendor of 20 bytes and comments of 10 and 5 give 21 + 16 + 11 + 6 = 54.
    std::uint64_t need = vendor + 1 + count * sizeof(char*);
    // A false, very large count does not loop for long: each comment uses up at least four bytes
    // of the packet, so take throws once they run out.
    for (std::uint64_t i = 0; i < count; ++i) {
        take(4);
        std::uint64_t len = ReadLe32(packet, at - 4);
        take(len);
        need += len + 1;
    }
    return need;
}

// An open decoder over Ogg Vorbis data, with the arena its memory comes from. The decoder takes
// its memory from an arena of bounded size, so a damaged header that asks for gigabytes fails as
// out of memory instead of exhausting the process. Real streams need far less than the first
// arena; the arena grows only when a stream does need more.
struct OpenVorbis {
    // The decoder lives inside this buffer, so it must not be resized while `v` is open. The
    // destructor closes `v` in its body, before the members are destroyed.
    std::vector<char> arena;
    stb_vorbis* v = nullptr;
    int error = 0;

    // The decoder reads from `data` in place, so the caller must keep those bytes alive as long as
    // this object.
    OpenVorbis(ByteView data, std::uint64_t commentBytes) {
        long long maxArena =
            std::min<long long>(INT_MAX, BuildSettings::GetInt(content_defaults::kMaxVorbisArenaSetting,
                                                               content_defaults::kMaxVorbisArenaBytes));
        // The first arena includes twice the comment bytes, so they may take up at most half of
        // the limit. Checking before the cast below also keeps the value within the signed range.
        if (commentBytes > static_cast<std::uint64_t>(maxArena / 2)) {
            throw std::runtime_error("its comment header is too large");
        }
        // Without comments the sizes tried are 256 KiB, 1 MiB, 4 MiB and so on, the last one cut
        // to the limit. Resizing is fine here because a further round happens only when the open
        // failed and `v` is null.
        for (long long size = 256 * 1024 + 2 * static_cast<long long>(commentBytes);; size *= 4) {
            size = std::min(size, maxArena);
            arena.resize(static_cast<std::size_t>(size));
            stb_vorbis_alloc alloc{arena.data(), static_cast<int>(size)};
            v = stb_vorbis_open_memory(data.data(), static_cast<int>(data.size()), &error, &alloc);
            // Only a lack of memory is worth another try; other errors would come back with a
            // larger arena as well.
            if (v != nullptr || error != VORBIS_outofmem || size >= maxArena) {
                break;
            }
        }
        if (v == nullptr) {
            throw std::runtime_error(std::string(VorbisErrorText(error)) + " (error " +
                                     std::to_string(error) + ")");
        }
    }
    ~OpenVorbis() {
        if (v != nullptr) {
            stb_vorbis_close(v);
        }
    }
    OpenVorbis(const OpenVorbis&) = delete;
    OpenVorbis& operator=(const OpenVorbis&) = delete;
};

}  // namespace

AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<std::int16_t> interleaved)
    : Asset(std::move(name)), channels_(channels), frequency_(frequency), pcm_(std::move(interleaved)) {
    // The channel check comes first so that the remainder is not taken by zero. Eight samples in
    // two channels make 4 frames, seven are refused, and an empty vector gives a clip of length 0.
    // The message uses name() because the parameter has been moved from.
    if (channels_ <= 0 || frequency_ <= 0 || pcm_.size() % static_cast<std::size_t>(channels_) != 0) {
        throw std::invalid_argument("Failed to create audio clip '" + this->name() +
                                    "': bad channel count, frequency or sample data");
    }
    samples_ = static_cast<int>(pcm_.size() / static_cast<std::size_t>(channels_));
}

// Makes a streamed clip. The length is passed in, since it cannot be worked out from the
// compressed bytes without opening a decoder.
AudioClip::AudioClip(std::string name, int channels, int frequency, int samples,
                     std::shared_ptr<const Bytes> ogg)
    : Asset(std::move(name)),
      channels_(channels),
      frequency_(frequency),
      samples_(samples),
      ogg_(std::move(ogg)) {
    if (channels_ <= 0 || frequency_ <= 0 || samples_ < 0 || !ogg_) {
        throw std::invalid_argument("Failed to create audio clip '" + this->name() +
                                    "': bad channel count, frequency, length or data");
    }
}

std::shared_ptr<AudioClip> AudioClip::DecodeOgg(ByteView data, std::string name) {
    auto fail = [&name](const std::string& reason) {
        return std::runtime_error("Failed to decode audio clip '" + name + "': " + reason + ".");
    };
    if (data.empty()) {
        throw fail("the data is empty");
    }
    // The decoder takes the size as an int, so anything larger would be cut by the cast.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        throw fail("the data is too large");
    }
    std::uint64_t commentBytes = 0;
    std::unique_ptr<OpenVorbis> open;
    // The helpers throw bare reasons; catching them here adds the clip name.
    try {
        commentBytes = CheckCommentHeader(data);
        open = std::make_unique<OpenVorbis>(data, commentBytes);
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
    stb_vorbis* v = open->v;
    stb_vorbis_info info = stb_vorbis_get_info(v);
    int channels = info.channels;
    int frequency = static_cast<int>(info.sample_rate);
    if (channels <= 0 || frequency <= 0) {
        throw fail("it declares no channels or no sample rate");
    }
    long long maxFrames =
        BuildSettings::GetInt(content_defaults::kMaxAudioFramesSetting, content_defaults::kMaxAudioFrames);
    // A long clip streams: the length comes from the last page, the samples while it plays.
    long long streamFrames = BuildSettings::GetInt(content_defaults::kStreamMinSecondsSetting,
                                                   content_defaults::kStreamMinSeconds) *
                             frequency;
    long long total = stb_vorbis_stream_length_in_samples(v);
    // With a threshold of 10 seconds at 44100 Hz, clips above 441000 frames stream. A total of 0,
    // which the library gives when it cannot tell the length, goes on to full decoding.
    if (total > streamFrames && total > 0) {
        // The frame limit holds for streamed clips as well, because Read stops at the clip's
        // length. The bytes are copied since `data` is only a view that the clip may outlive.
        auto frames = static_cast<int>(std::min<long long>({total, maxFrames, INT_MAX}));
        return std::make_shared<AudioClip>(std::move(name), channels, frequency, frames,
                                           std::make_shared<const Bytes>(data.begin(), data.end()));
    }
    std::vector<std::int16_t> pcm;
    constexpr int kChunkFrames = 4096;
    std::vector<short> chunk(static_cast<std::size_t>(kChunkFrames) * static_cast<std::size_t>(channels));
    long long frames = 0;
    while (frames < maxFrames) {
        // The size passed counts shorts over all channels, while the result counts frames per
        // channel.
        int got = stb_vorbis_get_samples_short_interleaved(v, channels, chunk.data(),
                                                           static_cast<int>(chunk.size()));
        if (got <= 0) {
            break;
        }
        // Trims the last chunk to the limit. With a limit of 10000 frames, chunks of 4096 add
        // 4096, 4096 and then 1808.
        got = static_cast<int>(std::min<long long>(got, maxFrames - frames));
        pcm.insert(pcm.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got) * channels);
        frames += got;
    }
    // The error must be fetched before the reset closes the decoder. It is fatal only when no
    // frame was decoded; otherwise the part that came out is kept as the clip.
    int streamError = stb_vorbis_get_error(v);
    open.reset();
    if (streamError != VORBIS__no_error && streamError != VORBIS_need_more_data && frames == 0) {
        throw fail(std::string(VorbisErrorText(streamError)) + " (error " + std::to_string(streamError) +
                   ")");
    }
    return std::make_shared<AudioClip>(std::move(name), channels, frequency, std::move(pcm));
}

// ---- Reading -------------------------------------------------------------------------------

struct AudioClipReader::Decoder {
    std::shared_ptr<const Bytes> data;  // kept, so a clip destroyed meanwhile cannot free it
    // Declared after `data` so that it is destroyed first: the decoder closes while the bytes it
    // points into still exist.
    std::unique_ptr<OpenVorbis> open;
};

AudioClipReader::AudioClipReader(std::shared_ptr<const AudioClip> clip) : clip_(std::move(clip)) {
    if (!clip_) {
        throw std::invalid_argument("Failed to read an audio clip: there is no clip");
    }
    if (clip_->streamed()) {
        decoder_ = std::make_unique<Decoder>();
        try {
            decoder_->data = clip_->oggData();
            ByteView data(*decoder_->data);
            decoder_->open = std::make_unique<OpenVorbis>(data, CheckCommentHeader(data));
        } catch (const std::exception& e) {
            throw std::runtime_error("Failed to stream audio clip '" + clip_->name() + "': " + e.what() +
                                     ".");
        }
    }
}

AudioClipReader::~AudioClipReader() = default;

// `out` needs room for frames * channels floats. The result is in frames and may be less than
// asked, down to 0 at the end; a negative request counts as 0.
int AudioClipReader::Read(float* out, int frames) {
    const int channels = clip_->channels();
    const long long available =
        decoder_ ? clip_->samples() : static_cast<long long>(clip_->pcm16().size()) / channels;
    // The limits are taken from the clip on each call, so a clip emptied by FreeData yields no
    // more frames. The lower bound of 0 covers a position that is then past the end.
    const long long left =
        std::max<long long>(0, std::min<long long>(clip_->samples(), available) - position_);
    frames = static_cast<int>(std::min<long long>(std::max(frames, 0), left));
    if (frames == 0) {
        return 0;
    }
    int got = 0;
    if (decoder_) {
        // One call may deliver less than asked, so it repeats until the request is filled or the
        // stream ends early.
        while (got < frames) {
            int n = stb_vorbis_get_samples_float_interleaved(
                decoder_->open->v, channels, out + static_cast<std::ptrdiff_t>(got) * channels,
                (frames - got) * channels);
            if (n <= 0) {
                break;
            }
            got += n;
        }
    } else {
        const std::int16_t* src = clip_->pcm16().data() + position_ * channels;
        const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
        for (std::size_t i = 0; i < count; ++i) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0, the same scale GetData uses.
            out[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
        }
        got = frames;
    }
    position_ += got;
    return got;
}

// Seeking to the very end is allowed, and the next Read then returns 0. If the decoder cannot
// reach the frame, both it and `position_` go back to 0, so the two stay in step.
void AudioClipReader::Seek(long long frame) {
    frame = std::clamp<long long>(frame, 0, clip_->samples());
    if (decoder_) {
        if (frame == 0) {
            stb_vorbis_seek_start(decoder_->open->v);
        } else if (stb_vorbis_seek(decoder_->open->v, static_cast<unsigned>(frame)) == 0) {
            stb_vorbis_seek_start(decoder_->open->v);
            frame = 0;
        }
    }
    position_ = frame;
}

std::vector<float> AudioClip::GetData() const {
    if (streamed()) {
        std::vector<float> out(static_cast<std::size_t>(samples_) * static_cast<std::size_t>(channels_));
        // shared_from_this needs a clip that is already owned by a shared_ptr. The temporary
        // reader leaves the positions of other readers alone.
        AudioClipReader reader(std::static_pointer_cast<const AudioClip>(shared_from_this()));
        // Drops the silent tail when the decoder delivers fewer frames than the clip's stated
        // length.
        out.resize(static_cast<std::size_t>(reader.Read(out.data(), samples_)) *
                   static_cast<std::size_t>(channels_));
        return out;
    }
    std::vector<float> out(pcm_.size());
    std::transform(pcm_.begin(), pcm_.end(), out.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    return out;
}

void AudioClip::FreeData() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. Resetting
    // `ogg_` drops only this clip's share; a reader that is still open keeps the bytes through its
    // Decoder.
    std::vector<std::int16_t>().swap(pcm_);
    ogg_.reset();
    samples_ = 0;
}

}  // namespace engine
