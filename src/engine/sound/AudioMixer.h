// The software mixer every audio player feeds: 48 kHz stereo float, driven by the frame clock.
// Each frame the frame loop calls OnFrame, which mixes the sound up to the frame's unscaled time
// (fractions of a sample are carried, so N frames at F frames per second make exactly N/F seconds)
// and hands it to the output chosen by the "engine.audio.output" setting. A master gain applies
// to the sum, and a soft limiter keeps it inside full scale, so loud sums bend instead of wrapping.
//
// Everything here runs on the main thread; only the device output has a thread of its own.
#pragma once

#include <memory>
#include <vector>

#include "engine/sound/AudioOutput.h"

namespace engine {

class AudioSource;

class AudioMixer {
  public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    // Largest block mixed at once.
    static constexpr int kBlockFrames = 1024;

    static AudioMixer& Instance();

    // The frame loop's call: mixes up to the frame clock and writes to the output (opened from
    // the setting on first use).
    void OnFrame();
    // Drops the output (a WAV file is complete at any time) and restarts the clock at zero; the
    // players stay registered. The frame loop's Reset calls this.
    void Reset();

    // Replaces the output; null opens the one the setting names on the next frame.
    void SetOutput(std::unique_ptr<AudioOutput> output);
    // The end of the run's sound: closes the output (a WAV file fades out its end) and writes
    // nothing more until SetOutput or Reset.
    void CloseOutput();
    AudioOutput& output();

    // Frames mixed so far: the index of the next frame to mix.
    long long mixedFrames() const { return mixed_; }
    // The frame the clock has reached this frame: the next block starts here, so a player started
    // now begins at this frame (plus its delay).
    long long clockFrame() const;

    // Mixes the next `frames` frames of every player into `stereo` (2 x frames floats), after the
    // master gain and the limiter, and advances. For the frame loop and for tools; does not write
    // to the output.
    void Mix(float* stereo, int frames);

    float masterGain() const { return masterGain_; }
    // Non-finite or negative gains are taken as 0.
    void SetMasterGain(float gain);

    int playerCount() const { return static_cast<int>(sources_.size()); }

  private:
    friend class AudioSource;
    AudioMixer() = default;
    void Add(AudioSource* source);
    void Remove(AudioSource* source);

    std::vector<AudioSource*> sources_;
    std::unique_ptr<AudioOutput> output_;
    long long mixed_ = 0;
    float masterGain_ = 1.0f;
    std::vector<float> block_;
};

// The limiter's curve: the identity up to the knee, then bending smoothly towards full scale.
float SoftLimit(float sample);

}  // namespace engine
