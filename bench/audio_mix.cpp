// Mixing cost of the audio mixer: one second of sound from 8, 32 and 128 playing voices, against
// memcpy of the same output bytes and against real time, for voices at pitch 1 on the mixer's
// rate, at other pitches (resampled once and kept), and streamed clips at another pitch
// (decoded and resampled while they play); and the frame loop's cost per frame with 32 voices
// against a 16.7 ms frame. Goals: at least 500x real time for 32 voices with pitch, under 2 % of
// a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "Compare.h"
#include "engine/content/Asset.h"
#include "engine/content/SilentOgg.h"
#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/GameObject.h"
#include "engine/loop/FrameLoop.h"
#include "engine/sound/AudioMixer.h"
#include "engine/sound/AudioSource.h"

namespace {

using Clock = std::chrono::steady_clock;
using engine::AudioMixer;

constexpr int kRate = AudioMixer::kSampleRate;

// The values double as the second benchmark argument: BM_MixOneSecond casts 0, 1 or 2 straight to
// this type, so reordering them changes which case each registered run measures.
enum class Kind { Plain, Pitched, Streamed };

// Figures for main to print, keyed by the case's name plus " realtime" or " memcpy", or by "frame
// share". main chooses its wording from that ending, so a new sort of key needs a branch there. A
// benchmark function that is called again overwrites its earlier figures.
std::map<std::string, double>& Results() {
    static std::map<std::string, double> r;
    return r;
}

// A mono 16-bit sine with a peak of 8000. The sample count is rate times seconds, cut to a whole
// number: 44100 at 0.75 s gives 33075.
std::shared_ptr<engine::AudioClip> Tone(int rate, double seconds, double hz) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(
            8000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return std::make_shared<engine::AudioClip>("tone", 1, rate, std::move(pcm));
}

// A streamed clip: a long Ogg stream at 44.1 kHz (its content does not change the cost).
std::shared_ptr<engine::AudioClip> StreamedClip() {
    static auto data = engine::SilentOgg::Encode(1, 44100, 44100 * 20);
    // The stream is encoded once, but each call builds a new clip over a buffer of its own, so
    // streamed voices do not share a clip as the voices of the other kinds do.
    return std::make_shared<engine::AudioClip>("stream", 1, 44100, 44100 * 20,
                                               std::make_shared<const engine::Bytes>(data));
}

struct Voices {
    std::vector<engine::GameObject*> objects;
    Voices(int count, Kind kind) {
        auto plain = Tone(kRate, 0.75, 440);
        auto effect = Tone(44100, 0.75, 660);
        for (int i = 0; i < count; ++i) {
            auto* go = engine::GameObject::Create("voice" + std::to_string(i));
            auto* s = go->AddComponent<engine::AudioSource>();
            // The tones last 0.75 s, less than one measured second, so without looping the voices
            // would fall silent partway through a pass.
            s->SetLoop(true);
            if (kind == Kind::Plain) {
                s->SetClip(plain);
            } else if (kind == Kind::Pitched) {
                s->SetClip(effect);
                // Nine pitches in turn, from 0.8 to 1.2: voice 4 gets 1.0 and voice 9 starts again
                // at 0.8, so 32 voices use just nine pairs of clip and pitch.
                s->SetPitch(0.8f + 0.05f * static_cast<float>(i % 9));
            } else {
                s->SetClip(StreamedClip());
                s->SetPitch(0.9f + 0.02f * static_cast<float>(i % 9));
            }
            s->SetVolume(0.2f);
            s->Play();
            objects.push_back(go);
        }
    }
    // The voices live as long as this object; destroying them at once keeps them out of the next
    // case's mix.
    ~Voices() {
        for (auto* go : objects) {
            engine::DestroyImmediate(go);
        }
    }
};

const char* KindName(Kind k) {
    return k == Kind::Plain ? "pitch 1" : k == Kind::Pitched ? "pitched" : "streamed, pitched";
}

void BM_MixOneSecond(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    engine::FrameLoop::Reset();
    Voices v(voices, kind);
    std::vector<float> out(static_cast<std::size_t>(kRate) * 2);
    std::vector<float> copy(out.size());
    std::vector<float> source(out.size(), 0.25f);
    auto mixSecond = [&] {
        for (int done = 0; done < kRate; done += AudioMixer::kBlockFrames) {
            // The last block is cut short when the rate is not a multiple of the block size. The
            // output holds two floats per frame, hence the doubled offset: frame 100 starts at
            // float 200.
            const int n = std::min(AudioMixer::kBlockFrames, kRate - done);
            AudioMixer::Instance().Mix(out.data() + static_cast<std::ptrdiff_t>(done) * 2, n);
        }
        benchmark::DoNotOptimize(out.data());
    };
    mixSecond();  // resampled clips are made on first play
    double best = 1e9, bestCopy = 1e9;
    for (auto _ : state) {
        auto t0 = Clock::now();
        mixSecond();
        auto t1 = Clock::now();
        // The copy is as large as the mixed output. Nothing reads it, so the two calls that follow
        // keep the compiler from dropping the memcpy.
        std::memcpy(copy.data(), source.data(), copy.size() * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        auto t2 = Clock::now();
        double mix = std::chrono::duration<double>(t1 - t0).count();
        best = std::min(best, mix);
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(mix);
    }
    // Each pass makes one second of sound, so the inverse of its time is the multiple of real
    // time: 2 ms gives 500.
    state.counters["x_realtime"] = 1.0 / best;
    state.counters["x_memcpy"] = best / bestCopy;
    const std::string name = std::to_string(voices) + " voices, " + KindName(kind);
    Results()[name + " realtime"] = 1.0 / best;
    Results()[name + " memcpy"] = best / bestCopy;
}

BENCHMARK(BM_MixOneSecond)
    ->ArgsProduct({{8, 32, 128}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.05);

// One frame of the loop at 60 frames per second with 32 playing voices, mostly the mixer's work.
void BM_FrameWith32Voices(benchmark::State& state) {
    auto& app = engine::Application::Instance();
    engine::FrameLoop::Reset();
    auto clock = std::make_shared<engine::ManualClock>();
    app.SetClock(clock);
    AudioMixer::Instance().SetOutput(std::make_unique<engine::NullAudioOutput>());
    Voices v(32, Kind::Pitched);
    // One untimed frame first, so that the work done on first play stays out of the timings.
    clock->Advance(1.0 / 60);
    engine::FrameLoop::RunFrame();
    double best = 1e9;
    for (auto _ : state) {
        clock->Advance(1.0 / 60);
        auto t0 = Clock::now();
        engine::FrameLoop::RunFrame();
        double spent = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, spent);
        state.SetIterationTime(spent);
    }
    // The fastest frame as a part of 1/60 s: 0.25 ms gives 1.5 %.
    state.counters["share_of_frame_pct"] = best / (1.0 / 60) * 100;
    Results()["frame share"] = best / (1.0 / 60) * 100;
}

BENCHMARK(BM_FrameWith32Voices)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    // The map walks its keys in text order, so 128 voices print before 32 and 8, and the frame
    // share comes last.
    for (const auto& [name, value] : Results()) {
        if (name == "frame share") {
            std::printf("audio: one frame with 32 pitched voices: %.3f %% of a 16.7 ms frame (target < 2)\n",
                        value);
        } else if (name.ends_with(" realtime")) {
            // " realtime" is the nine characters cut off. The target belongs to the pitched case
            // alone: the streamed one starts "32 voices, streamed", so it does not match.
            std::printf("audio: %s: %.0fx real time%s\n", name.substr(0, name.size() - 9).c_str(), value,
                        name.starts_with("32 voices, pitched ") ? " (target >= 500)" : "");
        } else {
            std::printf("audio: %s: %.1fx the time of memcpy of the output\n",
                        name.substr(0, name.size() - 7).c_str(), value);
        }
    }
    engine::FrameLoop::Reset();
    return 0;
}
