// The audio player component: plays one clip through the mixer with a volume, mute, pitch and
// loop, from any position, at once or after a delay that is kept to the sample. A muted player
// keeps advancing; a disabled one, or one on an inactive object, holds its place. Short clips at another rate
// or pitch are resampled once (see RenderCache); long and streamed clips are decoded and resampled block by
// block while they play.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/core/Component.h"

namespace engine {

class AudioClip;
class AudioClipReader;
class StreamResampler;
struct RenderedClip;

class AudioSource : public Component {
  public:
    AudioSource();
    ~AudioSource() override;

    const std::shared_ptr<AudioClip>& clip() const { return clip_; }
    // Stops playback and moves to the start of the new clip (null: no clip).
    void SetClip(std::shared_ptr<AudioClip> clip);

    // Linear gain, 0 to 1 (clamped). Throws std::invalid_argument for NaN or infinity.
    float volume() const { return volume_; }
    void SetVolume(float volume);
    bool mute() const { return mute_; }
    void SetMute(bool mute) { mute_ = mute; }
    // Playback speed and pitch together, 1/64 to 16 (clamped). Throws for NaN or infinity.
    float pitch() const { return pitch_; }
    void SetPitch(float pitch);
    bool loop() const { return loop_; }
    void SetLoop(bool loop) { loop_ = loop; }
    // Where the sound sits between the speakers: -1 left, 0 the centre (both sides at the player's
    // level), 1 right (clamped); the far side is quieter by the pan. Throws for NaN or infinity.
    float panStereo() const { return panStereo_; }
    void SetPanStereo(float pan);

    // The position in the clip, in seconds (0 with no clip). Setting it clamps to the clip.
    float time() const;
    void SetTime(float seconds);
    // True from Play until the clip ends, Pause or Stop, including the wait of a delayed start.
    bool isPlaying() const { return playing_ && !paused_; }

    // Plays from the current position (the start after Stop or the clip's end).
    void Play() { PlayDelayed(0); }
    // Plays from the current position after `seconds` of the frame clock (negative: at once).
    // Throws std::invalid_argument for NaN or infinity.
    void PlayDelayed(float seconds);
    // Holds the position; UnPause continues from it.
    void Pause();
    void UnPause();
    // Stops and moves to the start.
    void Stop();

    void OnDestroy() override;
    const char* TypeName() const override { return "AudioSource"; }
    // The clip and its settings are copied; the copy does not play.
    Component* CloneTo(GameObject& owner) const override;

    // The mixer's call: adds `frames` frames starting at mixer frame `blockStart` to `stereo`.
    void Render(float* stereo, int frames, long long blockStart);

  private:
    void Prepare();
    void Invalidate();
    void Finish();
    // Clip frames per mixer frame.
    double Ratio() const;
    double CurrentClipFrame() const;
    void RenderRendered(float* stereo, int frames, float left, float right);
    void RenderStream(float* stereo, int frames, float left, float right);
    int ReadLooping(float* out, int frames);
    std::size_t Refill();

    std::shared_ptr<AudioClip> clip_;
    float volume_ = 1.0f;
    bool mute_ = false;
    float pitch_ = 1.0f;
    float panStereo_ = 0.0f;
    bool loop_ = false;
    bool playing_ = false;
    bool paused_ = false;
    bool registered_ = false;
    long long startFrame_ = 0;  // mixer frame at which playback begins

    // The position in clip frames (for a rendered clip while prepared: `cursor_` in its frames).
    double clipFrame_ = 0;
    long long cursor_ = 0;
    bool prepared_ = false;
    std::shared_ptr<const RenderedClip> rendered_;
    std::unique_ptr<AudioClipReader> reader_;
    std::unique_ptr<StreamResampler> resampler_;
    std::vector<float> input_;
    std::size_t inputPos_ = 0;
    std::size_t inputLen_ = 0;
    std::vector<float> buffer_;
    std::size_t bufferPos_ = 0;
    std::size_t bufferLen_ = 0;
    bool inputEnded_ = false;
};

}  // namespace engine
