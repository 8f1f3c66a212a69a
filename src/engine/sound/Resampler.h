// Rate conversion for the mixer over libsoxr: a clip resampled once to the mixer's rate at a given
// pitch (kept in a bounded cache, so effects played again and again cost only mixing), and a
// streaming resampler for clips that play from their stream.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

class AudioClip;

// A clip at the mixer's rate: interleaved floats, the clip's channel count.
struct RenderedClip {
    int channels = 1;
    long long frames = 0;
    std::vector<float> data;
};

class RenderCache {
  public:
    // The clip at `inRate` (its frequency times the pitch) converted to the mixer's rate, or null
    // when that would exceed the per-clip limit (the caller streams it instead).
    static std::shared_ptr<const RenderedClip> Get(const std::shared_ptr<AudioClip>& clip, double inRate);
    static std::size_t bytes();
    static void Clear();
};

// Converts a running stream of interleaved frames from `inRate` to `outRate`.
class StreamResampler {
  public:
    StreamResampler(int channels, double inRate, double outRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Takes up to `inFrames` (null `in`: the input has ended, drain what is left) and writes up
    // to `outFrames`. Returns the frames written; `used` gets the input frames taken.
    std::size_t Process(const float* in, std::size_t inFrames, std::size_t& used, float* out,
                        std::size_t outFrames);

  private:
    void* soxr_ = nullptr;
};

}  // namespace engine
