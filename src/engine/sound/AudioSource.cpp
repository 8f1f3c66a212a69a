/*
 * Keeps one clip's playback state and adds its sound to the mixer's stereo block whenever Render
 * is called. The first audible block runs Prepare, which picks one of two paths: a whole clip
 * already converted and shared through RenderCache, or a reader with an optional resampler that
 * refills a small buffer. On the first path the position lives in cursor_, on the second in
 * clipFrame_. Setters that change the position or speed therefore save it in clipFrame_ and then
 * call Invalidate, so the next Render prepares again from there.
 */
#include "engine/sound/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/sound/AudioDefaults.h"
#include "engine/sound/AudioMixer.h"
#include "engine/sound/Resampler.h"

namespace engine {
namespace {

// The lower bound stays above zero because Prepare and Refill divide by Ratio(), which is
// proportional to the pitch.
constexpr float kMinPitch = 1.0f / 64;
constexpr float kMaxPitch = 16.0f;
constexpr double kMaxDelaySeconds = 1e6;

// Runs before each std::clamp, since NaN compares false with both bounds and would pass through
// the clamp unchanged.
float Finite(float value, const char* what) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string("AudioSource.") + what + " must be a finite number, got " +
                                    std::to_string(value));
    }
    return value;
}

// Adds `frames` frames of `channels`-channel audio to stereo, times each side's gain. Mono goes to
// both sides; of more than two channels the first two are heard.
void AddScaled(float* stereo, const float* src, int frames, int channels, float left, float right) {
    if (channels == 1) {
        for (int i = 0; i < frames; ++i) {
            stereo[2 * i] += src[i] * left;
            stereo[2 * i + 1] += src[i] * right;
        }
    } else if (channels == 2) {
        for (int i = 0; i < frames; ++i) {
            stereo[2 * i] += src[2 * i] * left;
            stereo[2 * i + 1] += src[2 * i + 1] * right;
        }
    } else {
        for (int i = 0; i < frames; ++i) {
            stereo[2 * i] += src[i * channels] * left;
            stereo[2 * i + 1] += src[i * channels + 1] * right;
        }
    }
}

}  // namespace

// The mixer is given a raw pointer to this object, so registered_ records that it must be taken
// back before the object goes away.
AudioSource::AudioSource() {
    AudioMixer::Instance().Add(this);
    registered_ = true;
}

// Covers an object deleted without OnDestroy; after OnDestroy the flag is false and Remove is not
// called twice.
AudioSource::~AudioSource() {
    if (registered_) {
        AudioMixer::Instance().Remove(this);
    }
}

// Volume and pitch are copied straight into the fields because the source's setters have already
// clamped them. The copy is not prepared yet, so writing pitch_ needs no Invalidate.
Component* AudioSource::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<AudioSource>();
    copy->SetClip(clip_);
    copy->volume_ = volume_;
    copy->mute_ = mute_;
    copy->pitch_ = pitch_;
    copy->loop_ = loop_;
    return copy;
}

void AudioSource::OnDestroy() {
    Stop();
    if (registered_) {
        AudioMixer::Instance().Remove(this);
        registered_ = false;
    }
}

// Stop comes first so that the reader, resampler and rendered data of the old clip are dropped
// before clip_ changes. Setting the same clip again also stops and rewinds.
void AudioSource::SetClip(std::shared_ptr<AudioClip> clip) {
    Stop();
    clip_ = std::move(clip);
}

void AudioSource::SetVolume(float volume) {
    volume_ = std::clamp(Finite(volume, "volume"), 0.0f, 1.0f);
}

void AudioSource::SetPanStereo(float pan) {
    panStereo_ = std::clamp(Finite(pan, "panStereo"), -1.0f, 1.0f);
}

void AudioSource::SetPitch(float pitch) {
    pitch = std::clamp(Finite(pitch, "pitch"), kMinPitch, kMaxPitch);
    if (pitch == pitch_) {
        return;
    }
    // The position must be read before pitch_ changes, because for a rendered clip it is cursor_
    // times the old ratio. At ratio 2, cursor 1000 means clip frame 2000; read after a change to
    // ratio 1 it would give 1000.
    clipFrame_ = CurrentClipFrame();
    pitch_ = pitch;
    Invalidate();
}

// With a clip at the mixer's own rate this equals the pitch: at pitch 2, each mixer frame uses up
// two clip frames.
double AudioSource::Ratio() const {
    return clip_ ? static_cast<double>(clip_->frequency()) * pitch_ / AudioMixer::kSampleRate : 1.0;
}

// RenderRendered moves only cursor_, so clipFrame_ is out of date while a rendered clip is
// prepared. RenderStream keeps clipFrame_ current itself.
double AudioSource::CurrentClipFrame() const {
    if (prepared_ && rendered_) {
        return static_cast<double>(cursor_) * Ratio();
    }
    return clipFrame_;
}

float AudioSource::time() const {
    if (!clip_ || clip_->frequency() <= 0) {
        return 0.0f;
    }
    return static_cast<float>(CurrentClipFrame() / clip_->frequency());
}

void AudioSource::SetTime(float seconds) {
    seconds = Finite(seconds, "time");
    if (!clip_) {
        return;
    }
    clipFrame_ = std::clamp<double>(static_cast<double>(seconds) * clip_->frequency(), 0.0, clip_->samples());
    Invalidate();
}

// Calling this during playback keeps the position and the prepared data but moves startFrame_, so
// the player is silent until the new start.
void AudioSource::PlayDelayed(float seconds) {
    seconds = Finite(seconds, "delay");
    if (!clip_) {
        return;
    }
    clipFrame_ = CurrentClipFrame();
    // A position at the end, for example from SetTime, would finish at once, so it goes back to
    // the start.
    if (clipFrame_ >= clip_->samples()) {
        clipFrame_ = 0;
        Invalidate();
    }
    // The upper bound keeps the product below within the range of llround.
    const double delay = std::clamp<double>(seconds, 0.0, kMaxDelaySeconds);
    playing_ = true;
    paused_ = false;
    startFrame_ = AudioMixer::Instance().clockFrame() + std::llround(delay * AudioMixer::kSampleRate);
}

void AudioSource::Pause() {
    if (playing_) {
        paused_ = true;
    }
}

void AudioSource::UnPause() {
    paused_ = false;
}

void AudioSource::Stop() {
    playing_ = false;
    paused_ = false;
    clipFrame_ = 0;
    Invalidate();
}

void AudioSource::Finish() {
    Stop();
}

// Drops everything Prepare and Refill built, but leaves clipFrame_ alone. Callers that want to
// keep the place must store it there first, because cursor_ is zeroed.
void AudioSource::Invalidate() {
    prepared_ = false;
    rendered_.reset();
    reader_.reset();
    resampler_.reset();
    cursor_ = 0;
    bufferPos_ = bufferLen_ = 0;
    inputPos_ = inputLen_ = 0;
    inputEnded_ = false;
}

void AudioSource::Prepare() {
    const double inRate = static_cast<double>(clip_->frequency()) * pitch_;
    rendered_ = RenderCache::Get(clip_, inRate);
    if (rendered_) {
        // Turns clip frames into rendered frames: clip frame 2000 at ratio 2 is cursor 1000.
        // Rounding may land just past the end, hence the clamp.
        cursor_ = std::clamp<long long>(std::llround(clipFrame_ / Ratio()), 0, rendered_->frames);
    } else {
        reader_ = std::make_unique<AudioClipReader>(clip_);
        reader_->Seek(std::llround(clipFrame_));
        // At equal rates no resampler is made, and Refill takes that as the sign to read straight
        // into buffer_.
        if (inRate != AudioMixer::kSampleRate) {
            resampler_ =
                std::make_unique<StreamResampler>(clip_->channels(), inRate, AudioMixer::kSampleRate);
        }
    }
    // Set last, so a throw above leaves the player unprepared.
    prepared_ = true;
}

void AudioSource::Render(float* stereo, int frames, long long blockStart) {
    if (!playing_ || paused_ || !clip_ || !isActiveAndEnabled()) {
        return;
    }
    int offset = 0;
    // A start inside the block skips only its first frames. With startFrame_ 1100, blockStart 1000
    // and 256 frames, sound begins at offset 100; a wait of 256 or more leaves the whole block
    // untouched.
    if (startFrame_ > blockStart) {
        const long long wait = startFrame_ - blockStart;
        if (wait >= frames) {
            return;
        }
        offset = static_cast<int>(wait);
    }
    if (!prepared_) {
        try {
            Prepare();
        } catch (const std::exception& e) {
            Log::Error("[Audio] Failed to play audio clip '" + clip_->name() + "': " + e.what());
            // Stopping keeps a failing clip from being tried and logged again on each block.
            Stop();
            return;
        }
    }
    // Muting sets the gain to zero instead of returning early, so the position still advances
    // below.
    const float level = mute_ ? 0.0f : volume_;
    // The side away from the pan is quieter; the centre keeps both at the player's level.
    const float left = level * std::min(1.0f, 1.0f - panStereo_);
    // At pan 0.5 the left gain is halved and the right stays at the full level, since 1.5 is cut
    // to 1.
    const float right = level * std::min(1.0f, 1.0f + panStereo_);
    if (rendered_) {
        RenderRendered(stereo + 2 * offset, frames - offset, left, right);
    } else {
        RenderStream(stereo + 2 * offset, frames - offset, left, right);
    }
}

void AudioSource::RenderRendered(float* stereo, int frames, float left, float right) {
    const RenderedClip& r = *rendered_;
    while (frames > 0) {
        const long long available = r.frames - cursor_;
        if (available <= 0) {
            // The wrap happens inside the block, so a loop has no gap. Without the check for
            // frames, an empty looping clip would spin here forever.
            if (loop_ && r.frames > 0) {
                cursor_ = 0;
                continue;
            }
            // Finish releases rendered_, which r refers to, so nothing may touch r afterwards.
            Finish();
            return;
        }
        const int n = static_cast<int>(std::min<long long>(frames, available));
        if (left > 0 || right > 0) {
            AddScaled(stereo, r.data.data() + cursor_ * r.channels, n, r.channels, left, right);
        }
        cursor_ += n;
        stereo += 2 * n;
        frames -= n;
    }
}

// Fills the request across loop ends: a 100-frame clip asked for 250 frames can give 100, 100 and
// 50. The result is short only when the clip does not loop or a read after rewinding gives
// nothing, and that case breaks out to avoid an endless loop.
int AudioSource::ReadLooping(float* out, int frames) {
    int got = reader_->Read(out, frames);
    while (got < frames && loop_ && clip_->samples() > 0) {
        reader_->Seek(0);
        const int more =
            reader_->Read(out + static_cast<std::ptrdiff_t>(got) * clip_->channels(), frames - got);
        if (more <= 0) {
            break;
        }
        got += more;
    }
    return got;
}

// Replaces the used-up buffer_ with the next decoded block and returns its frames; 0 tells
// RenderStream that the clip is over.
std::size_t AudioSource::Refill() {
    const int channels = clip_->channels();
    const int block = audio_defaults::kStreamBlockFrames;
    bufferPos_ = 0;
    bufferLen_ = 0;
    if (!resampler_) {
        buffer_.resize(static_cast<std::size_t>(block) * channels);
        bufferLen_ = static_cast<std::size_t>(ReadLooping(buffer_.data(), block));
        return bufferLen_;
    }
    // Room for what one input block can become, plus a margin: a block of 1000 frames at ratio 0.5
    // gives 2000 + 16.
    const auto room = static_cast<std::size_t>(std::ceil(block / Ratio())) + 16;
    buffer_.resize(room * channels);
    input_.resize(static_cast<std::size_t>(block) * channels);
    // The resampler holds back a little input at first; feed it until it gives something.
    for (int tries = 0; tries < 64 && bufferLen_ == 0; ++tries) {
        // Input is read only once the last block is fully taken, as the resampler may leave part
        // of it for the next call. After inputEnded_ is set there are no more reads, only
        // draining, until Invalidate.
        if (!inputEnded_ && inputPos_ == inputLen_) {
            inputPos_ = 0;
            inputLen_ = static_cast<std::size_t>(ReadLooping(input_.data(), block));
            inputEnded_ = inputLen_ == 0;
        }
        std::size_t used = 0;
        if (inputEnded_) {
            bufferLen_ = resampler_->Process(nullptr, 0, used, buffer_.data(), room);
            if (bufferLen_ == 0) {
                break;  // drained
            }
        } else {
            bufferLen_ = resampler_->Process(input_.data() + inputPos_ * channels, inputLen_ - inputPos_,
                                             used, buffer_.data(), room);
            inputPos_ += used;
        }
    }
    return bufferLen_;
}

void AudioSource::RenderStream(float* stereo, int frames, float left, float right) {
    const int channels = clip_->channels();
    const double ratio = Ratio();
    while (frames > 0) {
        if (bufferPos_ == bufferLen_ && Refill() == 0) {
            Finish();
            return;
        }
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(frames), bufferLen_ - bufferPos_));
        if (left > 0 || right > 0) {
            AddScaled(stereo, buffer_.data() + bufferPos_ * channels, n, channels, left, right);
        }
        bufferPos_ += static_cast<std::size_t>(n);
        // Counts frames mixed, not frames read ahead, so time() and a later Prepare use the place
        // being heard.
        clipFrame_ += n * ratio;
        if (loop_ && clipFrame_ >= clip_->samples()) {
            // Only the reported position wraps, because ReadLooping has already put the clip's
            // start into the buffer. With 1000 samples, 1010 becomes 10; the max avoids a zero
            // divisor.
            clipFrame_ = std::fmod(clipFrame_, std::max(1, clip_->samples()));
        }
        stereo += 2 * n;
        frames -= n;
    }
}

}  // namespace engine
