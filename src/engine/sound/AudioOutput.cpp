/*
 * Turns the mixer's float blocks into a sound file, a sample list or device playback, and reads
 * sound files back for a summary. OpenAudioOutput picks the output and falls back to the null one
 * on failure, so its caller gets a usable object. The WAV path holds back the newest frames,
 * converts older ones to 16-bit and rewrites the header after each append. The device path pushes
 * into a ring that SDL's callback empties on another thread; the two sides share just the ring and
 * atomic counters.
 */
#include "engine/sound/AudioOutput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/sound/AudioDefaults.h"
#include "engine/sound/AudioMixer.h"

namespace engine {
namespace {

// Shifts rather than a memory copy fix the byte order on any host: 0x1234 is stored as 34, 12.
void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}
std::uint32_t GetLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t GetLe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr int kWavHeaderBytes = 44;

}  // namespace

std::unique_ptr<AudioOutput> OpenAudioOutput(std::string_view choice) {
    if (choice.empty() || choice == "null") {
        return std::make_unique<NullAudioOutput>();
    }
    if (choice == "device") {
        try {
            return std::make_unique<DeviceAudioOutput>();
        } catch (const std::exception& e) {
            Log::Warning(std::string("[Audio] Failed to open the audio device: ") + e.what() +
                         ". Sound is mixed but not played.");
            return std::make_unique<NullAudioOutput>();
        }
    }
    // A bare "wav:" without a path falls through to the unknown-name error below.
    if (choice.substr(0, 4) == "wav:" && choice.size() > 4) {
        try {
            return std::make_unique<WavAudioOutput>(std::filesystem::path(std::string(choice.substr(4))));
        } catch (const std::exception& e) {
            Log::Error(std::string("[Audio] ") + e.what());
            return std::make_unique<NullAudioOutput>();
        }
    }
    Log::Error("[Audio] Failed to open the audio output '" + std::string(choice) +
               "': it is none of null, wav:PATH and device.");
    return std::make_unique<NullAudioOutput>();
}

// ---- Memory ----------------------------------------------------------------------------------

void MemoryAudioOutput::Write(const float* stereo, int frames) {
    samples_.insert(samples_.end(), stereo, stereo + static_cast<std::ptrdiff_t>(frames) * 2);
}

// ---- WAV -------------------------------------------------------------------------------------

WavAudioOutput::WavAudioOutput(const std::filesystem::path& path, long long fadeOutFrames)
    : path_(path),
      fadeOutFrames_(fadeOutFrames >= 0
                         ? fadeOutFrames
                         : std::max(0LL, BuildSettings::GetInt(audio_defaults::kWavFadeOutSetting,
                                                               audio_defaults::kWavFadeOutMs)) *
                               AudioMixer::kSampleRate / 1000) {
    // A failure to create the folder is not raised here; the fopen below then fails and supplies
    // the reason.
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        throw std::runtime_error("Failed to create the sound file '" + path.string() +
                                 "': " + std::strerror(errno) + ".");
    }
    // Written at once, so a run without sound still leaves a valid file with zero data bytes.
    WriteHeader();
}

WavAudioOutput::~WavAudioOutput() {
    if (file_ == nullptr) {
        return;
    }
    // The held-back end, fading linearly to silence at its last frame.
    const long long n = static_cast<long long>(held_.size() / 2);
    // With 4 held frames the gains are 0.75, 0.5, 0.25 and 0. A sound shorter than the fade length
    // fades over its whole duration, and with nothing held the loop does not run.
    for (long long i = 0; i < n; ++i) {
        const float gain = static_cast<float>(n - 1 - i) / static_cast<float>(n);
        held_[2 * i] *= gain;
        held_[2 * i + 1] *= gain;
    }
    WritePcm(held_.data(), n);
    std::fclose(file_);
}

void WavAudioOutput::WriteHeader() {
    std::uint8_t h[kWavHeaderBytes] = {};
    // Four bytes per stereo frame. The size fields have 32 bits, so the data size is capped to
    // leave room for the 36 added below: 10 frames give 40 data bytes and a RIFF size of 76.
    const auto dataBytes = static_cast<std::uint32_t>(std::min<long long>(frames_ * 4, 0xFFFFFFFFLL - 36));
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 16);
    PutLe16(h + 20, 1);  // PCM
    PutLe16(h + 22, 2);
    PutLe32(h + 24, AudioMixer::kSampleRate);
    PutLe32(h + 28, AudioMixer::kSampleRate * 4);
    PutLe16(h + 32, 4);
    PutLe16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLe32(h + 40, dataBytes);
    // The header is overwritten in place, then the position returns to the end, where the next
    // WritePcm must append.
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_);
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);  // complete on disk at every frame, also when the process is never torn down
}

void WavAudioOutput::Write(const float* stereo, int frames) {
    if (file_ == nullptr || frames <= 0) {
        return;
    }
    held_.insert(held_.end(), stereo, stereo + static_cast<std::ptrdiff_t>(frames) * 2);
    // Just the frames beyond the fade length are released, oldest first. With a 100 ms fade, 4800
    // frames stay held: if 5000 are waiting, 200 go to the file.
    const long long ready = static_cast<long long>(held_.size() / 2) - fadeOutFrames_;
    if (ready > 0) {
        WritePcm(held_.data(), ready);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready) * 2);
    }
}

void WavAudioOutput::WritePcm(const float* stereo, long long frames) {
    if (frames <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(frames) * 2;
    pcm_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Clamping comes before scaling because a larger value would wrap in the 16-bit cast; 1.0
        // becomes 32767 and -1.0 becomes -32767.
        float s = std::clamp(stereo[i], -1.0f, 1.0f);
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(s * 32767.0f)));
        PutLe16(reinterpret_cast<std::uint8_t*>(&pcm_[i]), v);  // little-endian on any host
    }
    if (std::fwrite(pcm_.data(), sizeof(std::int16_t), count, file_) != count) {
        // The flag silences repeated messages, one per output; later calls still try to write.
        if (!failed_) {
            Log::Error("[Audio] Failed to write the sound file '" + path_.string() +
                       "': " + std::strerror(errno) + ".");
            failed_ = true;
        }
        return;
    }
    // The count must grow before WriteHeader, which derives both size fields from it.
    frames_ += frames;
    WriteHeader();
}

// Walks the chunks in file order until the data chunk, whose samples are read in blocks, so memory
// use does not grow with the file's length.
WavSummary SummarizeWav(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw std::runtime_error("Failed to read the sound file '" + path.string() +
                                 "': " + std::strerror(errno) + ".");
    }
    // Closes the file before handing back the exception, so each throw below releases it.
    auto fail = [&](const char* reason) {
        std::fclose(f);
        return std::runtime_error("Failed to read the sound file '" + path.string() + "': " + reason + ".");
    };
    std::uint8_t h[12];
    if (std::fread(h, 1, 12, f) != 12 || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVE", 4) != 0) {
        throw fail("it is not a WAV file");
    }
    WavSummary out;
    int bits = 0;
    for (;;) {
        std::uint8_t c[8];
        if (std::fread(c, 1, 8, f) != 8) {
            throw fail("it has no data chunk");
        }
        std::uint32_t size = GetLe32(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            std::uint8_t fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f) != 16) {
                throw fail("its format chunk is damaged");
            }
            if (GetLe16(fmt) != 1) {
                throw fail("it is not PCM");
            }
            out.channels = GetLe16(fmt + 2);
            out.sampleRate = static_cast<int>(GetLe32(fmt + 4));
            bits = GetLe16(fmt + 14);
            // The size leaves out the pad byte that keeps chunks at even offsets, and 16 bytes are
            // already read: a size of 18 skips 2 more, a size of 17 skips 1 plus the pad.
            std::fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR);
        } else if (std::memcmp(c, "data", 4) == 0) {
            // The bit depth stays 0 until a format chunk is read, so data that comes first is
            // rejected. The check also rules out division by zero below.
            if (bits != 16 || out.channels <= 0 || out.sampleRate <= 0) {
                throw fail("it is not 16-bit PCM");
            }
            double sum = 0;
            long long count = 0;
            std::int16_t block[4096];
            std::size_t left = size / 2;
            while (left > 0) {
                std::size_t n = std::fread(block, 2, std::min<std::size_t>(left, 4096), f);
                // A file shorter than its header claims ends here, and the figures cover what was
                // read.
                if (n == 0) {
                    break;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    // Dividing by 32768 maps the lowest 16-bit value to exactly -1, so the peak
                    // cannot exceed 1.
                    double s =
                        static_cast<std::int16_t>(GetLe16(reinterpret_cast<const std::uint8_t*>(&block[i]))) /
                        32768.0;
                    sum += s * s;
                    out.peak = std::max(out.peak, std::abs(s));
                }
                count += static_cast<long long>(n);
                left -= n;
            }
            std::fclose(f);
            // The count covers all channels: 96000 stereo samples at 48 kHz are 48000 frames, or 1
            // second.
            out.frames = count / out.channels;
            out.seconds = static_cast<double>(out.frames) / out.sampleRate;
            out.rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0;
            return out;
        } else {
            std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR);
        }
    }
}

// ---- Ring ------------------------------------------------------------------------------------

AudioRing::AudioRing(std::size_t capacity) : capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 2))) {
    // The capacity is rounded up to a power of two so that a bit mask can stand in for the modulo:
    // a request for 19200 floats gives 32768.
    data_.assign(capacity_, 0.0f);
    mask_ = capacity_ - 1;
}

// Head and tail keep counting up and are masked only on access, so their difference is the fill
// level. With capacity 8, head 10 and tail 5, three slots are free and a push of 4 copies 3.
std::size_t AudioRing::Push(const float* data, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    // Pairs with the release store in Pop: slots seen as free have already been read.
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    count = std::min(count, capacity_ - (head - tail));
    for (std::size_t i = 0; i < count; ++i) {
        data_[(head + i) & mask_] = data[i];
    }
    // Published after the copy, so a consumer that sees the new head also sees the samples.
    head_.store(head + count, std::memory_order_release);
    return count;
}

std::size_t AudioRing::Pop(float* out, std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    count = std::min(count, head - tail);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = data_[(tail + i) & mask_];
    }
    tail_.store(tail + count, std::memory_order_release);
    return count;
}

std::size_t AudioRing::size() const {
    // A snapshot: when the producer asks, as Write does, the fill can only shrink afterwards,
    // since the other side just removes.
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
}

// ---- Device ----------------------------------------------------------------------------------

DeviceAudioOutput::DeviceAudioOutput() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        throw std::runtime_error(SDL_GetError());
    }
    const long long bufferMs = std::clamp<long long>(
        BuildSettings::GetInt(audio_defaults::kDeviceBufferSetting, audio_defaults::kDeviceBufferMs), 20,
        5000);
    const long long period = std::clamp<long long>(
        BuildSettings::GetInt(audio_defaults::kDevicePeriodSetting, audio_defaults::kDevicePeriodFrames), 64,
        8192);
    // At 200 ms this is 9600 frames or 19200 floats, which the ring rounds up. Playback then waits
    // for 2400 frames, a quarter of the requested buffer, or for one callback period if that is
    // longer.
    const std::size_t ringFrames = static_cast<std::size_t>(AudioMixer::kSampleRate * bufferMs / 1000);
    ring_ = std::make_unique<AudioRing>(ringFrames * 2);
    startFrames_ = std::max<std::size_t>(ringFrames / 4, static_cast<std::size_t>(period));

    SDL_AudioSpec want{};
    want.freq = AudioMixer::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(period);
    want.callback = &DeviceAudioOutput::Callback;
    // SDL keeps this address for the callback, so the object must stay in place while the device
    // is open.
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to what the device takes
    if (device_ == 0) {
        // The reason is copied before the subsystem shuts down. The shutdown is needed here
        // because a throwing constructor never reaches the destructor.
        std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw std::runtime_error(reason.empty() ? "no audio device" : reason);
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver != nullptr ? driver : "";
    Log::Info("[Audio] Playing through the audio device (driver " + driver_ + ", " +
              std::to_string(have.freq) + " Hz).");
}

DeviceAudioOutput::~DeviceAudioOutput() {
    if (device_ != 0) {
        // Must happen before the members are destroyed, as the callback uses the ring.
        SDL_CloseAudioDevice(device_);  // waits for a running callback to return
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void DeviceAudioOutput::Write(const float* stereo, int frames) {
    const std::size_t count = static_cast<std::size_t>(frames) * 2;
    const std::size_t pushed = ring_->Push(stereo, count);
    if (pushed < count) {
        // Capacity and counts are even, so a partial push ends on a whole stereo frame and halving
        // gives frames.
        dropped_.fetch_add(static_cast<long long>((count - pushed) / 2));
    }
    // The device opens paused and is released once, when enough sound has gathered. Later gaps
    // play as silence without pausing it again.
    if (!started_ && ring_->size() >= startFrames_ * 2) {
        started_ = true;
        SDL_PauseAudioDevice(device_, 0);
    }
}

void DeviceAudioOutput::Callback(void* self, std::uint8_t* stream, int length) {
    auto* out = static_cast<DeviceAudioOutput*>(self);
    auto* samples = reinterpret_cast<float*>(stream);
    const std::size_t want = static_cast<std::size_t>(length) / sizeof(float);
    const std::size_t got = out->ring_->Pop(samples, want);
    // SDL expects the whole buffer to be filled. If 1024 floats are wanted and 600 arrive, 424
    // become silence, one underrun is counted and 300 frames count as played.
    if (got < want) {
        std::fill(samples + got, samples + want, 0.0f);
        out->underruns_.fetch_add(1);
    }
    out->played_.fetch_add(static_cast<long long>(got / 2));
}

}  // namespace engine
