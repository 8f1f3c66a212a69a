#include "engine/sound/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/BuildSettings.h"
#include "engine/core/Time.h"
#include "engine/sound/AudioDefaults.h"
#include "engine/sound/AudioSource.h"

namespace engine {
namespace {

constexpr float kKnee = 0.9f;

}  // namespace

float SoftLimit(float x) {
    const float a = std::abs(x);
    if (a <= kKnee) {
        return x;
    }
    // Above the knee the excess d is bent by d / (1 + d): slope 1 at the knee, full scale only at
    // infinity. Cheaper than tanh and the same on every machine.
    constexpr float room = 1.0f - kKnee;
    const float d = (a - kKnee) / room;
    return std::copysign(kKnee + room * (d / (1.0f + d)), x);
}

AudioMixer& AudioMixer::Instance() {
    // Never destroyed: players may outlive static destruction, and the device thread may still be
    // pulling from the output's ring while the process exits.
    static AudioMixer* mixer = new AudioMixer();
    return *mixer;
}

void AudioMixer::SetMasterGain(float gain) {
    masterGain_ = std::isfinite(gain) && gain > 0 ? gain : 0.0f;
}

void AudioMixer::SetOutput(std::unique_ptr<AudioOutput> output) {
    output_ = std::move(output);
}

void AudioMixer::CloseOutput() {
    output_ = std::make_unique<NullAudioOutput>();
}

AudioOutput& AudioMixer::output() {
    if (!output_) {
        output_ =
            OpenAudioOutput(BuildSettings::Get(audio_defaults::kOutputSetting, audio_defaults::kOutput));
    }
    return *output_;
}

long long AudioMixer::clockFrame() const {
    // The unscaled time is a sum of the frames' durations in double precision; the small slack
    // keeps a whole number of samples from rounding down to one less.
    return static_cast<long long>(std::floor(Time::unscaledTime() * kSampleRate + 1e-6));
}

void AudioMixer::Add(AudioSource* source) {
    sources_.push_back(source);
}

void AudioMixer::Remove(AudioSource* source) {
    std::erase(sources_, source);
}

void AudioMixer::Reset() {
    output_.reset();
    mixed_ = 0;
    masterGain_ = 1.0f;
}

void AudioMixer::Mix(float* stereo, int frames) {
    std::fill(stereo, stereo + static_cast<std::ptrdiff_t>(frames) * kChannels, 0.0f);
    // Rendering runs no callbacks, so the list cannot change underneath.
    for (AudioSource* s : sources_) {
        s->Render(stereo, frames, mixed_);
    }
    const float gain = masterGain_;
    for (std::ptrdiff_t i = 0, n = static_cast<std::ptrdiff_t>(frames) * kChannels; i < n; ++i) {
        stereo[i] = SoftLimit(stereo[i] * gain);
    }
    mixed_ += frames;
}

void AudioMixer::OnFrame() {
    long long target = clockFrame();
    if (target < mixed_) {
        mixed_ = target;  // the clock went back (a reset): start again from there
        return;
    }
    AudioOutput& out = output();
    block_.resize(static_cast<std::size_t>(kBlockFrames) * kChannels);
    while (mixed_ < target) {
        const int n = static_cast<int>(std::min<long long>(kBlockFrames, target - mixed_));
        Mix(block_.data(), n);
        out.Write(block_.data(), n);
    }
}

}  // namespace engine
