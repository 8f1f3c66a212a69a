// Where the mixer's sound goes: nowhere, a WAV file, memory (for tests and tools), or the audio
// device through SDL2, which pulls from a lock-free ring buffer on its own thread so the frame loop
// never waits for it. Every output takes interleaved stereo floats at the mixer's rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Takes `frames` stereo frames (2 x frames floats in [-1, 1]). Never blocks.
    virtual void Write(const float* stereo, int frames) = 0;
    // "null", "wav", "memory" or "device".
    virtual const char* kind() const = 0;
};

// Opens the output a setting names: "null", "wav:PATH" or "device". An output that cannot be
// opened logs one warning (the device) or error (a file, an unknown name) and gives the null one.
std::unique_ptr<AudioOutput> OpenAudioOutput(std::string_view choice);

class NullAudioOutput : public AudioOutput {
  public:
    void Write(const float*, int) override {}
    const char* kind() const override { return "null"; }
};

// Keeps everything written, for tests and tools.
class MemoryAudioOutput : public AudioOutput {
  public:
    void Write(const float* stereo, int frames) override;
    const char* kind() const override { return "memory"; }
    const std::vector<float>& samples() const { return samples_; }
    long long frames() const { return static_cast<long long>(samples_.size() / 2); }
    void Clear() { samples_.clear(); }

  private:
    std::vector<float> samples_;
};

// A 16-bit PCM stereo WAV file. The header is brought up to date after every write, so the file is
// valid at any time; the same samples always give the same bytes. The last `fadeOutFrames` frames
// written are held back and go out when the output closes, fading to silence, so the sound ends
// without a click.
class WavAudioOutput : public AudioOutput {
  public:
    // Throws std::runtime_error when the file cannot be created. A negative fade takes the
    // "engine.audio.wav_fade_out_ms" setting.
    explicit WavAudioOutput(const std::filesystem::path& path, long long fadeOutFrames = -1);
    ~WavAudioOutput() override;
    void Write(const float* stereo, int frames) override;
    const char* kind() const override { return "wav"; }
    // Frames in the file (the held-back ones not yet).
    long long frames() const { return frames_; }

  private:
    void WriteHeader();
    void WritePcm(const float* stereo, long long frames);
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    long long frames_ = 0;
    long long fadeOutFrames_ = 0;
    std::vector<float> held_;  // the newest frames, interleaved
    std::vector<std::int16_t> pcm_;
    bool failed_ = false;
};

// Length and loudness of a 16-bit PCM WAV file, for summaries.
struct WavSummary {
    int channels = 0;
    int sampleRate = 0;
    long long frames = 0;
    double seconds = 0;
    double rms = 0;   // over all samples, 1 = full scale
    double peak = 0;  // largest absolute sample, 1 = full scale
};
// Throws std::runtime_error when the file is missing or is not 16-bit PCM WAV.
WavSummary SummarizeWav(const std::filesystem::path& path);

// A single-producer, single-consumer ring of floats: the frame loop writes, the device thread
// reads; neither waits for the other.
class AudioRing {
  public:
    explicit AudioRing(std::size_t capacity);
    // Copies as much as fits; returns the count copied.
    std::size_t Push(const float* data, std::size_t count);
    // Copies up to `count`; returns the count copied.
    std::size_t Pop(float* out, std::size_t count);
    std::size_t size() const;
    std::size_t capacity() const { return capacity_; }

  private:
    std::vector<float> data_;
    std::size_t capacity_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> head_{0};  // next write, owned by the producer
    alignas(64) std::atomic<std::size_t> tail_{0};  // next read, owned by the consumer
};

// The machine's audio output through SDL2 (any driver SDL picks, including its "dummy" and
// "disk" drivers). Written frames go into a ring that the device callback drains; when the ring is
// empty the device plays silence, when it is full the newest frames are dropped.
class DeviceAudioOutput : public AudioOutput {
  public:
    // Throws std::runtime_error with SDL's reason when no device can be opened.
    DeviceAudioOutput();
    ~DeviceAudioOutput() override;
    void Write(const float* stereo, int frames) override;
    const char* kind() const override { return "device"; }

    // Observed from the device thread; for tests and diagnostics.
    long long framesPlayed() const { return played_.load(); }
    long long framesDropped() const { return dropped_.load(); }
    long long underruns() const { return underruns_.load(); }
    std::string driver() const { return driver_; }

  private:
    static void Callback(void* self, std::uint8_t* stream, int length);
    std::unique_ptr<AudioRing> ring_;
    std::uint32_t device_ = 0;
    std::size_t startFrames_ = 0;
    bool started_ = false;
    std::string driver_;
    std::atomic<long long> played_{0};
    std::atomic<long long> dropped_{0};
    std::atomic<long long> underruns_{0};
};

}  // namespace engine
