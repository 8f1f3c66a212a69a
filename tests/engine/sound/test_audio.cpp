// The mixer and the audio player on the manual clock: the frame clock's sample count, delayed
// starts to the sample, gain, mute, pitch, loops, the limiter, streamed clips, the WAV output and
// the SDL2 device path (with SDL's disk driver, so the real callback and ring run).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/content/ContentDefaults.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/loop/FrameLoop.h"
#include "engine/sound/AudioMixer.h"
#include "engine/sound/AudioOutput.h"
#include "engine/sound/AudioSource.h"
#include "engine/sound/Resampler.h"
#include "support/EngineFixture.h"

namespace moonport::test {
namespace {

using engine::AudioClip;
using engine::AudioMixer;
using engine::AudioSource;

constexpr int kRate = AudioMixer::kSampleRate;

// Climbs three levels from this source file, tests/engine/sound to tests, so the result is
// tests/audio/data/name. The source tree must therefore still be where it was at build time.
std::filesystem::path DataFile(const char* name) {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "audio" / "data" /
           name;
}

// A file that can't be opened gives empty bytes, not an error, so callers learn of it from their
// own size or content checks.
engine::Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return engine::ToBytes(s.str());
}

// Makes a mono clip that starts at phase 0. The sample count is cut to a whole number: 0.1 s at
// 48000 is 4800 samples. With amplitude 0.5 the peak is 16384, and amplitude 1.0 still fits 16
// bits because the scale is 32767.
std::shared_ptr<AudioClip> Sine(double hz, double seconds, int rate = kRate, double amplitude = 0.5) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(std::lround(
            32767 * amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
    }
    return std::make_shared<AudioClip>("sine", 1, rate, std::move(pcm));
}

// Sample i of Sine(hz, ...) as the player gives it.
float SineSample(double hz, long long i) {
    // Rounds to 16 bits just as Sine does, then divides by 32768, not 32767. The device test
    // compares with this at less than one 16-bit step, so both scales matter.
    return static_cast<float>(std::lround(
               32767 * 0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate))) /
           32768.0f;
}

// Left channel of frames [from, to).
std::vector<float> Left(const std::vector<float>& stereo, long long from, long long to) {
    std::vector<float> out;
    // Frame i has its left sample at index 2 * i. A range past the end of the buffer gives a
    // shorter result, not zeros.
    for (long long i = from; i < to && 2 * i < static_cast<long long>(stereo.size()); ++i) {
        out.push_back(stereo[static_cast<std::size_t>(2 * i)]);
    }
    return out;
}

double Rms(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) {
        sum += static_cast<double>(v) * v;
    }
    // A sine over whole periods gives its amplitude divided by the square root of 2, about 0.3536
    // for amplitude 0.5. Most level checks below rest on that.
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// Scans both channels and returns the frame, not the index, or -1 if nothing exceeds the
// threshold. A threshold of 0 makes every sample have to be exactly zero for the answer -1.
long long FirstSound(const std::vector<float>& stereo, float threshold = 1e-4f) {
    for (std::size_t i = 0; i < stereo.size(); ++i) {
        if (std::abs(stereo[i]) > threshold) {
            return static_cast<long long>(i / 2);
        }
    }
    return -1;
}

// Frequency from upward zero crossings.
double Frequency(const std::vector<float>& s) {
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            ++crossings;
        }
    }
    // One crossing more or less shifts the result by the rate over the length: 2.5 Hz for 19200
    // samples. The tolerances in the tests allow for that.
    return crossings * static_cast<double>(kRate) / static_cast<double>(s.size());
}

// The mixer owns the output and the fixture keeps a plain pointer to read it. A test that gives
// the mixer another output must not use out_ or mixed() afterwards, so those tests keep their own
// pointer or read the file.
class MixerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto out = std::make_unique<engine::MemoryAudioOutput>();
        // Taken before the move, which leaves the unique pointer empty.
        out_ = out.get();
        AudioMixer::Instance().SetOutput(std::move(out));
    }
    void TearDown() override {
        // Some tests set the stream length, output or device buffer; clearing keeps those settings
        // from reaching the next test.
        engine::BuildSettings::Clear();
        engine::RenderCache::Clear();
        EngineTest::TearDown();
    }
    AudioSource* Player(std::shared_ptr<AudioClip> clip) {
        auto* s = engine::GameObject::Create("player")->AddComponent<AudioSource>();
        s->SetClip(std::move(clip));
        return s;
    }
    const std::vector<float>& mixed() const { return out_->samples(); }

    engine::MemoryAudioOutput* out_ = nullptr;
};

// The total is checked, not each frame, because some rates don't divide the sample rate. At 144
// fps a frame is 333.33 samples: 1000 frames must give 333333, while cutting each frame to 333
// would give 333000.
TEST_F(MixerTest, FramesMakeExactlyTheirDurationOfSound) {
    struct Case {
        int fps;
        int frames;
    };
    for (Case c : {Case{60, 600}, Case{30, 91}, Case{144, 1000}, Case{7, 50}}) {
        // Each case gets a new loop, clock and output, so its sample count starts from zero.
        engine::FrameLoop::Reset();
        clock_ = std::make_shared<engine::ManualClock>();
        app().SetClock(clock_);
        auto out = std::make_unique<engine::MemoryAudioOutput>();
        auto* o = out.get();
        AudioMixer::Instance().SetOutput(std::move(out));
        Frames(c.frames, 1.0 / c.fps);
        // Multiplies before dividing, so only the final total is rounded down: 50 frames at 7 fps
        // give 342857.
        EXPECT_EQ(o->frames(), static_cast<long long>(c.frames) * kRate / c.fps) << c.fps << " fps";
    }
}

TEST_F(MixerTest, DelayedStartLandsOnTheSample) {
    auto* p = Player(Sine(440, 0.5));
    Frames(10);
    const long long now = AudioMixer::Instance().clockFrame();
    // Ten frames of 1/60 s are 8000 samples. The quarter second adds 12000, so the clip begins at
    // sample 20000 and is first heard at 20001.
    ASSERT_EQ(now, 8000);
    p->PlayDelayed(0.25f);
    // A player waiting for its delayed start already counts as playing.
    EXPECT_TRUE(p->isPlaying());
    Frames(60);
    // The sine starts at 0; its second sample is the first one that is not silent.
    EXPECT_EQ(FirstSound(mixed()), now + kRate / 4 + 1);
    EXPECT_FLOAT_EQ(mixed()[static_cast<std::size_t>(2 * (now + kRate / 4))], 0.0f);
}

TEST_F(MixerTest, VolumeScalesTheLevelAndMuteKeepsThePositionMoving) {
    auto clip = Sine(440, 10);
    auto* p = Player(clip);
    p->SetLoop(true);
    p->Play();
    Frames(30);
    // Half a second of 440 Hz is 220 whole periods, so the measured level has no error from a cut
    // period.
    const double full = Rms(Left(mixed(), 0, out_->frames()));
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 1e-3);

    out_->Clear();
    p->SetVolume(0.5f);
    Frames(30);
    const double half = Rms(Left(mixed(), 0, out_->frames()));
    // Halving the amplitude is 20 * log10(0.5), or -6.02 dB.
    EXPECT_NEAR(20 * std::log10(half / full), -6.02, 0.05);

    out_->Clear();
    const float before = p->time();
    p->SetMute(true);
    Frames(30);
    // With threshold 0, muted output must be exact silence, while the checks below show the
    // position still moving on by the half second.
    EXPECT_EQ(FirstSound(mixed(), 0.0f), -1);
    EXPECT_NEAR(p->time() - before, 0.5f, 1e-3);
    EXPECT_TRUE(p->isPlaying());

    // Values that are not finite throw, but a finite volume out of range is clamped, as 3.0 to 1.0
    // below.
    EXPECT_THROW(p->SetVolume(std::nanf("")), std::invalid_argument);
    EXPECT_THROW(p->PlayDelayed(INFINITY), std::invalid_argument);
    p->SetVolume(3.0f);
    EXPECT_EQ(p->volume(), 1.0f);
}

TEST_F(MixerTest, PauseHoldsStopRewindsAndTheEndStops) {
    auto* p = Player(Sine(440, 0.5));
    p->Play();
    Frames(6);  // 0.1 s
    p->Pause();
    EXPECT_FALSE(p->isPlaying());
    Frames(6);
    EXPECT_NEAR(p->time(), 0.1f, 1e-3);
    p->UnPause();
    Frames(12);
    EXPECT_NEAR(p->time(), 0.3f, 1e-3);
    // Only 0.2 s of the clip is left and these frames last 0.5 s, so the player reaches its end,
    // stops and goes back to 0.
    Frames(30);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->time(), 0.0f);
    p->SetTime(0.2f);
    p->Play();
    Frames(3);
    p->Stop();
    EXPECT_EQ(p->time(), 0.0f);
}

TEST_F(MixerTest, PitchResamplesAndLoopsWrap) {
    // A 44.1 kHz clip at pitch 2: twice the frequency, half the length, on the mixer's rate.
    auto* p = Player(Sine(440, 1.0, 44100));
    // Each output sample moves 2 * 44100 / 48000 = 1.8375 source samples on, so the one-second
    // clip ends after 24000 output frames.
    p->SetPitch(2.0f);
    p->Play();
    Frames(60);
    EXPECT_FALSE(p->isPlaying());
    // Stays clear of the start and of the end at 24000. The silence check below starts at 24100,
    // leaving a short tail after the end out of the measurement.
    auto body = Left(mixed(), 2000, 22000);
    EXPECT_NEAR(Frequency(body), 880, 5);
    EXPECT_NEAR(Rms(body), 0.5 / std::sqrt(2.0), 5e-3);
    EXPECT_LT(Rms(Left(mixed(), 24100, 48000)), 1e-3);

    out_->Clear();
    // 0.1 s of 1000 Hz is exactly 100 periods, so the loop joins without a jump. It goes round ten
    // times in the second played, and a gap at the joins would lower the level.
    auto* looped = Player(Sine(1000, 0.1));
    looped->SetLoop(true);
    looped->Play();
    Frames(60);
    EXPECT_TRUE(looped->isPlaying());
    EXPECT_NEAR(Rms(Left(mixed(), 0, out_->frames())), 0.5 / std::sqrt(2.0), 2e-3);
}

TEST_F(MixerTest, LoudSumsBendInsteadOfWrapping) {
    // Eight full-scale players that start together are in phase, so the plain sum would peak near
    // 8.
    auto clip = Sine(200, 1, kRate, 1.0);
    for (int i = 0; i < 8; ++i) {
        Player(clip)->Play();
    }
    Frames(30);
    float peak = 0;
    for (std::size_t i = 0; i < mixed().size(); i += 2) {
        peak = std::max(peak, std::abs(mixed()[i]));
    }
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.95f);
    // The first quarter period rises: the sum saturates but never flips sign.
    for (int i = 1; i < kRate / 800; ++i) {
        // A 200 Hz period is 240 samples, so the rise lasts 60. The plain sum already passes 1 at
        // sample 5 (8 * 0.13 = 1.04), where wrapping would show as a drop; equal neighbours are
        // allowed because the limited sum may flatten.
        EXPECT_GE(mixed()[static_cast<std::size_t>(2 * i)], mixed()[static_cast<std::size_t>(2 * (i - 1))]);
    }
    EXPECT_FLOAT_EQ(engine::SoftLimit(0.5f), 0.5f);
    EXPECT_LT(engine::SoftLimit(40.0f), 1.0001f);
    // The limiter must treat both signs alike, or loud sound would gain an offset.
    EXPECT_FLOAT_EQ(engine::SoftLimit(-40.0f), -engine::SoftLimit(40.0f));
}

TEST_F(MixerTest, LongClipsStreamAndSoundLikeTheDecodedOnes) {
    const engine::Bytes ogg = ReadFile(DataFile("tone440_44k.ogg"));
    auto decoded = AudioClip::DecodeOgg(ogg, "tone");
    ASSERT_FALSE(decoded->streamed());
    // Must come after the first decode and before the second: the clip lasts 2 s, so a one-second
    // minimum makes only the second decode stream.
    engine::BuildSettings::Set(std::string(engine::content_defaults::kStreamMinSecondsSetting), "1");
    auto streamed = AudioClip::DecodeOgg(ogg, "tone");
    ASSERT_TRUE(streamed->streamed());
    EXPECT_EQ(streamed->samples(), decoded->samples());
    EXPECT_TRUE(streamed->pcm16().empty());

    // Played from the stream (decoded and resampled block by block) and from memory.
    auto* a = Player(streamed);
    a->Play();
    Frames(30);
    auto fromStream = Left(mixed(), 4800, 24000);
    // Stopped before the buffer is cleared, so the next measurement holds the decoded clip alone.
    a->Stop();
    out_->Clear();
    auto* b = Player(decoded);
    b->Play();
    Frames(30);
    auto fromMemory = Left(mixed(), 4800, 24000);
    EXPECT_NEAR(Frequency(fromStream), 440, 3);
    // Compares levels, not single samples, since the two paths resample in different ways.
    EXPECT_NEAR(Rms(fromStream), Rms(fromMemory), 2e-3);
    EXPECT_NEAR(Rms(fromStream), 0.5 / std::sqrt(2.0), 1e-2);

    // A streamed clip loops seamlessly and seeks.
    out_->Clear();
    b->Stop();
    a->SetLoop(true);
    a->SetTime(1.9f);
    a->Play();
    Frames(30);  // across the loop point
    EXPECT_TRUE(a->isPlaying());
    // 1.9 s plus 0.5 s is 2.4 s, which wraps round the 2 s clip to 0.4 s.
    EXPECT_NEAR(a->time(), 0.4f, 2e-3);
    auto across = Left(mixed(), 0, out_->frames());
    // A gap at the loop would show here: 0.05 s of silence in the half second would lower the
    // level by about 0.018.
    EXPECT_NEAR(Rms(across), 0.5 / std::sqrt(2.0), 1e-2);
}

TEST_F(MixerTest, WavOutputIsTheSameBytesForTheSameRun) {
    auto dir = std::filesystem::temp_directory_path() / ("moonport-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Both runs must start from the same state, so each resets the loop and clock, and destroys
    // its player before the next begins.
    auto run = [&](const std::filesystem::path& file) {
        engine::FrameLoop::Reset();
        clock_ = std::make_shared<engine::ManualClock>();
        app().SetClock(clock_);
        engine::BuildSettings::Set(std::string("engine.audio.output"), "wav:" + file.string());
        auto* p = Player(Sine(440, 0.3));
        p->PlayDelayed(0.1f);
        Frames(60);
        engine::DestroyImmediate(p->gameObject());
        AudioMixer::Instance().SetOutput(nullptr);  // closes the file
    };
    run(dir / "a.wav");
    run(dir / "b.wav");
    EXPECT_EQ(ReadFile(dir / "a.wav"), ReadFile(dir / "b.wav"));
    auto summary = engine::SummarizeWav(dir / "a.wav");
    EXPECT_EQ(summary.channels, 2);
    EXPECT_EQ(summary.sampleRate, kRate);
    EXPECT_EQ(summary.frames, kRate);
    // The tone fills 0.3 s of the one-second file, so the mean square is 0.3 of the tone's own and
    // the level is about 0.194.
    EXPECT_NEAR(summary.rms, std::sqrt(0.3) * 0.5 / std::sqrt(2.0), 2e-3);
    std::filesystem::remove_all(dir);
}

// A player off-centre is quieter on the far side; a WAV file's end fades to silence when its
// output closes, so the sound stops without a click, and the file keeps every frame.
TEST_F(MixerTest, PanMovesASoundAsideAndAWavFileFadesOutAtItsEnd) {
    auto* p = Player(Sine(440, 1.0));
    p->SetPanStereo(0.6f);
    p->Play();
    Frames(30);
    std::vector<float> right;
    for (long long i = 0; i < out_->frames(); ++i) {
        right.push_back(mixed()[static_cast<std::size_t>(2 * i + 1)]);
    }
    // Pan 0.6 to the right scales the left side by 1 - 0.6 = 0.4.
    EXPECT_NEAR(Rms(Left(mixed(), 0, out_->frames())) / Rms(right), 0.4, 1e-3);
    EXPECT_NEAR(Rms(right), 0.5 / std::sqrt(2.0), 1e-2) << "the near side keeps the player's level";
    p->SetPanStereo(-9.0f);
    EXPECT_FLOAT_EQ(p->panStereo(), -1.0f);
    EXPECT_THROW(p->SetPanStereo(std::nanf("")), std::invalid_argument);

    const auto file =
        std::filesystem::temp_directory_path() / ("moonport-fade-" + std::to_string(::getpid()) + ".wav");
    {
        // The second argument is the fade length in frames. The inner block closes the output
        // before the file is read, as the held-back end is written only then.
        engine::WavAudioOutput wav(file, 4800);
        const std::vector<float> loud(2 * 1000, 0.5f);
        for (int i = 0; i < 48; ++i) {
            wav.Write(loud.data(), 1000);
        }
        EXPECT_EQ(wav.frames(), 48000 - 4800) << "the end is held back while the output is open";
    }
    const engine::Bytes bytes = ReadFile(file);
    std::filesystem::remove(file);
    // The header is 44 bytes and each frame is 4: two channels of 16 bits.
    ASSERT_EQ(bytes.size(), 44u + 48000u * 4u);
    auto sample = [&](long long frame) {
        const std::size_t at = 44 + static_cast<std::size_t>(frame) * 4;
        // Joins the low byte and then the high byte; the cast to 16 bits brings back the sign.
        return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8)) / 32767.0;
    };
    // Frame 43199 is the last before the fade, frame 45600 is halfway through it at half the
    // level, and the last frame is exactly zero.
    EXPECT_NEAR(sample(48000 - 4801), 0.5, 1e-4);
    EXPECT_NEAR(sample(48000 - 2400), 0.25, 1e-3);
    EXPECT_EQ(sample(47999), 0.0);
}

TEST_F(MixerTest, UnknownOutputsFallBackToNullWithOneLine) {
    LogCapture log;
    auto out = engine::OpenAudioOutput("speaker");
    EXPECT_STREQ(out->kind(), "null");
    EXPECT_EQ(log.Count("Failed to open the audio output 'speaker'", engine::LogLevel::Error), 1);
    out = engine::OpenAudioOutput("wav:/proc/no/such/dir/x.wav");
    EXPECT_STREQ(out->kind(), "null");
    EXPECT_EQ(log.Count("Failed to create the sound file", engine::LogLevel::Error), 1);
    // No audio device: one warning, and the sound goes nowhere.
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    out = engine::OpenAudioOutput("device");
    ::unsetenv("SDL_AUDIODRIVER");
    EXPECT_STREQ(out->kind(), "null");
    EXPECT_EQ(log.Count("[Audio] Failed to open the audio device", engine::LogLevel::Warning), 1);
    // The two errors are from the first two cases; a device that can't be opened must add only a
    // warning.
    EXPECT_EQ(log.ErrorCount(), 2);
}

TEST_F(MixerTest, DevicePullsTheMixThroughTheRing) {
    auto dir = std::filesystem::temp_directory_path() / ("moonport-sdl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto raw = dir / "device.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    ::setenv("SDL_DISKAUDIODELAY", "0", 1);  // the disk device drains as fast as it is fed
    // The device starts once half a second is buffered: everything compared below is in that part.
    engine::BuildSettings::Set("engine.audio.device_buffer_ms", "2000");
    LogCapture log;
    auto device = engine::OpenAudioOutput("device");
    ASSERT_STREQ(device->kind(), "device") << "SDL's disk driver is missing";
    // The kind check above makes this cast valid. The pointer is used after the move but not once
    // the mixer's output is replaced.
    auto* dev = static_cast<engine::DeviceAudioOutput*>(device.get());
    EXPECT_EQ(dev->driver(), "disk");
    AudioMixer::Instance().SetOutput(std::move(device));

    auto* p = Player(Sine(440, 0.5));
    p->Play();
    Frames(40);  // 0.67 s into the ring, past the start threshold
    // The device thread drains the ring on its own; wait for it (bounded), never for time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dev->framesPlayed() < kRate * 2 / 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // 40 frames of 1/60 s are 32000 samples, and each must come out of the ring, with none
    // dropped.
    EXPECT_EQ(dev->framesPlayed(), kRate * 2 / 3);
    EXPECT_EQ(dev->framesDropped(), 0);
    AudioMixer::Instance().SetOutput(nullptr);  // closes the device, which flushes its file

    const engine::Bytes bytes = ReadFile(raw);
    std::vector<float> played(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
    // What the device wrote is the mix itself: find the tone's first quarter period in it.
    const long long first = FirstSound(played);
    ASSERT_GE(first, 0);
    double sum = 0;
    for (int i = 0; i < kRate / 4; ++i) {
        // FirstSound skips the silent sample 0 of the sine, so recorded frame first + i matches
        // sine sample i + 1.
        sum += std::abs(played[static_cast<std::size_t>(2 * (first + i))] - SineSample(440, i + 1));
    }
    EXPECT_LT(sum / (kRate / 4), 1e-6);
    ::unsetenv("SDL_AUDIODRIVER");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace moonport::test
