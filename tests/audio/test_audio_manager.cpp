// The audio manager and its players driven from Lua through the real bindings on the manual
// clock, with real bundles of real Ogg clips, checked on the mixed samples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "assets/AssetsFixture.h"
#include "audio/AudioAsset.h"
#include "audio/AudioButtonClickComponent.h"
#include "audio/AudioManager.h"
#include "audio/InstallAudio.h"
#include "boot/GameInit.h"
#include "engine/core/GameObject.h"
#include "engine/io/Settings.h"
#include "engine/sound/AudioMixer.h"
#include "engine/sound/AudioOutput.h"
#include "engine/sound/AudioSource.h"
#include "engine/sound/Resampler.h"
#include "engine/widgets/Selectables.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "luawrap/Wrappers.h"
#include "support/HttpTestServer.h"
#include "support/ScriptFixture.h"

namespace moonport::test {
namespace {

using engine::AudioMixer;

// Runs Lua chunks against the audio manager and its players, then compares what the mixer wrote to
// a memory output with the decoded clips. SetUp stores the clips in a bundle, installs the output
// and starts the scripts; Manager must then be called before a chunk uses the global `audio`.
// Frames advances the engine and fills the sample buffer, whose positions are matched to the mixer
// clock. Clearing the buffer between phases makes frame 0 the first one mixed afterwards. Stored
// settings and static hooks outlive a test, so they are reset.
constexpr int kRate = AudioMixer::kSampleRate;

// Finds the data directory from the path of this source file, not from the working directory. A
// file that cannot be opened yields an empty string without an error here.
std::string ReadData(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Root mean square over the frames from `from` up to but not including `to`. Samples are
// interleaved, so frames 0 to 2400 are elements 0 to 4799. The range is cut at the end of the
// buffer, and a range without samples gives 0.
double Rms(const std::vector<float>& stereo, long long from, long long to) {
    double sum = 0;
    long long n = 0;
    for (long long i = 2 * from; i < 2 * to && i < static_cast<long long>(stereo.size()); ++i, ++n) {
        sum += static_cast<double>(stereo[static_cast<std::size_t>(i)]) * stereo[static_cast<std::size_t>(i)];
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Compares with exact zero, so even a faint remainder counts as sound. A range beyond the buffer
// holds no samples and passes as silent, so frames must have been mixed for the answer to mean
// anything.
bool Silent(const std::vector<float>& stereo, long long from, long long to) {
    for (long long i = 2 * from; i < 2 * to && i < static_cast<long long>(stereo.size()); ++i) {
        if (stereo[static_cast<std::size_t>(i)] != 0.0f) {
            return false;
        }
    }
    return true;
}

class AudioManagerTest : public AssetsTest {
  protected:
    void SetUp() override {
        AssetsTest::SetUp();
        // The manager reads its levels from the settings when it is created, so values left by
        // another test would change the results.
        engine::Settings::DeleteAll();
        ManifestBuilder b("Assets/ArtResources/Audio");
        b.Bundle("assets/artresources/audio.bndlpak");
        b.Asset("tone48.ogg", 0).Asset("tone44.ogg", 0).Asset("notaclip.ogg", 0);
        Merge(b.manifest);
        // The entry notaclip.ogg is packed as a TextAsset: it loads without trouble but yields no
        // AudioClip, which the failure test relies on.
        WriteBundle(Base("assets/artresources/audio.bndlpak"),
                    {{"tone48.ogg", "AudioClip", ReadData("tone440_48k_stereo.ogg")},
                     {"tone44.ogg", "AudioClip", ReadData("tone440_44k.ogg")},
                     {"notaclip.ogg", "TextAsset", "hello"}});
        auto out = std::make_unique<engine::MemoryAudioOutput>();
        // Keeps a plain pointer before ownership passes to the mixer. It is valid as long as the
        // mixer holds this output.
        out_ = out.get();
        AudioMixer::Instance().SetOutput(std::move(out));
        StartScripts(false);
    }
    void TearDown() override {
        StopScripts();
        engine::Settings::DeleteAll();
        engine::RenderCache::Clear();
        AssetsTest::TearDown();
    }

    // The manager on its persistent object, made known to the scripts as `audio`.
    AudioManager* Manager() {
        auto* go = engine::GameObject::Create("AudioManager");
        engine::DontDestroyOnLoad(go);
        auto* m = go->AddComponent<AudioManager>();
        // Looks the component up by name through the bindings, so a broken lookup shows here and
        // not in a later chunk.
        EXPECT_EQ(Run("audio = GameObject.Find('AudioManager'):GetComponent('AudioManager'); "
                      "return audio.enabled"),
                  "true");
        return m;
    }
    // Runs a chunk; returns its first result as text ("error: <message>" when it raised).
    std::string Run(const std::string& code) { return RunScript(code); }
    // An expression that raises comes back as "error: ..." text, on which stod throws, so a script
    // error cannot pass for a number.
    double Number(const std::string& expression) { return std::stod(Run("return " + expression)); }
    const std::vector<float>& mixed() const { return out_->samples(); }

    engine::MemoryAudioOutput* out_ = nullptr;
};

TEST_F(AudioManagerTest, KeptDelayStartsTheClipOnTheSampleOnce) {
    auto* m = Manager();
    // Lets the clock move on first, so that the expected start is not simply the beginning of the
    // buffer.
    Frames(10);
    const long long now = AudioMixer::Instance().clockFrame();
    // Play before the clip is there: the delay waits for the clip, then counts from its arrival.
    EXPECT_EQ(Run("music = audio:CreateMusic(); music:Play(0.25); music.AssetName = 'tone48'; "
                  "return music.AssetName"),
              "tone48");
    ASSERT_EQ(m->bgmList.size(), 1u);
    // The asset is there although no frame has run since the name was set: this load is
    // synchronous.
    auto clip = std::dynamic_pointer_cast<engine::AudioClip>(m->bgmList[0]->request()->asset);
    ASSERT_TRUE(clip);
    EXPECT_EQ(m->bgmList[0]->gameObject()->name(), "tone48");
    Frames(30);
    // A delay of 0.25 seconds is kRate / 4 frames after the clock reading taken before the chunk.
    const long long start = now + kRate / 4;
    EXPECT_TRUE(Silent(mixed(), 0, start));
    const std::vector<float> data = clip->GetData();
    // Frame start + i has its left sample at element 2 * (start + i) and its right one at the
    // next. The comparison is exact, so a start that is one frame off, or a changed gain, fails.
    for (long long i = 0; i < 4000; ++i) {
        ASSERT_EQ(mixed()[static_cast<std::size_t>(2 * (start + i))], data[static_cast<std::size_t>(2 * i)])
            << i;
        ASSERT_EQ(mixed()[static_cast<std::size_t>(2 * (start + i) + 1)],
                  data[static_cast<std::size_t>(2 * i + 1)]);
    }

    // The same name again loads nothing and does not restart the sound.
    auto request = m->bgmList[0]->request();
    const int refs = request->refCount();
    // No frame runs between the two readings of the play position, so they can be compared for
    // equality; a restart would put it back to the beginning.
    const double playedFor = Number("music.audioSource.time");
    Run("music.AssetName = 'tone48'");
    EXPECT_EQ(m->bgmList[0]->request(), request);
    EXPECT_EQ(request->refCount(), refs);
    EXPECT_EQ(Number("music.audioSource.time"), playedFor);

    // The kept delay was used up: the next sound plays at once.
    Run("music.AssetName = 'tone44'");
    EXPECT_EQ(Run("return music.audioSource.isPlaying"), "true");
    EXPECT_EQ(m->bgmList[0]->keptDelay(), 0.0f);
    // ResetData drops a kept delay too.
    Run("music:ResetData(); music:Play(2); music:ResetData()");
    EXPECT_EQ(m->bgmList[0]->keptDelay(), 0.0f);
    out_->Clear();
    Run("music.AssetName = 'tone48'");  // after ResetData the same name loads and plays again
    Frames(3);
    // Had the two-second delay survived ResetData, these first frames would be silent.
    EXPECT_GT(Rms(mixed(), 0, 2400), 0.3);
}

TEST_F(AudioManagerTest, VolumeHalvesTheLevelAndOffSwitchesSilenceWhileTimeRuns) {
    Manager();
    // The loop keeps the tone going through all the measurements below.
    Run("sfx = audio:CreateSFX(); sfx.AssetName = 'tone48'; sfx.audioSource.loop = true");
    Frames(30);
    const double full = Rms(mixed(), 4800, out_->frames());
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(full, 0.5 / std::sqrt(2.0), 0.01);
    out_->Clear();
    Run("sfx.Volume = 0.5");
    EXPECT_EQ(Number("sfx.Volume"), 0.5);
    Frames(30);
    // Half the volume is 20 * log10(0.5) = -6.02 dB relative to the full level.
    EXPECT_NEAR(20 * std::log10(Rms(mixed(), 0, out_->frames()) / full), -6.02, 0.05);

    out_->Clear();
    const double before = Number("sfx.audioSource.time");
    Run("audio.IsSoundOn = false");
    Frames(30);
    EXPECT_TRUE(Silent(mixed(), 0, out_->frames()));
    // The play position wraps when the clip loops. Going from 0.7 to 0.2 gives -0.5, plus 1 is
    // 0.5; going from 0.1 to 0.6 gives 1.5, which fmod also reduces to 0.5. Half a second
    // therefore passed in 30 frames although the player was muted.
    EXPECT_NEAR(std::fmod(Number("sfx.audioSource.time") - before + 1.0, 1.0), 0.5, 1e-3);
    EXPECT_EQ(Run("return sfx.audioSource.isPlaying"), "true");
}

TEST_F(AudioManagerTest, RecycleSilencesEveryPlayerAndGivesBackEveryReference) {
    auto* m = Manager();
    // Players 1, 3 and 5 take tone48, 2 and 4 take tone44, so requests are shared and a count
    // reaches 0 only when each player has given back its own reference. The pitch is changed so
    // that its reset can be seen.
    Run("players = {}; for i = 1, 2 do players[#players + 1] = audio:CreateMusic() end; "
        "for i = 1, 3 do players[#players + 1] = audio:CreateSFX() end; "
        "for i, p in ipairs(players) do p.AssetName = (i % 2 == 0) and 'tone44' or 'tone48'; "
        "p.audioSource.pitch = 1.5 end");
    // Holding the pointers keeps the requests readable after Recycle; it does not add to refCount,
    // which is counted separately.
    std::vector<std::shared_ptr<AssetRequest>> requests;
    for (auto* list : {&m->bgmList, &m->sfxList}) {
        for (auto& p : *list) {
            ASSERT_TRUE(p->request());
            requests.push_back(p->request());
        }
    }
    Frames(5);
    EXPECT_GT(Rms(mixed(), 0, out_->frames()), 0.1);
    Run("audio:Recycle()");
    EXPECT_TRUE(m->bgmList.empty() && m->sfxList.empty());
    // Two music players and three effects end up in one common pool.
    EXPECT_EQ(m->pool.size(), 5u);
    for (auto& r : requests) {
        EXPECT_EQ(r->refCount(), 0) << r->name;
    }
    for (auto& p : m->pool) {
        EXPECT_EQ(p->AssetName(), "");
        EXPECT_FALSE(p->audioSource()->clip());
        EXPECT_EQ(p->audioSource()->pitch(), 1.0f);
    }
    out_->Clear();
    Frames(10);
    EXPECT_TRUE(Silent(mixed(), 0, out_->frames()));
    // The pool hands the players out again, last in first out.
    auto last = m->pool.back();
    // The player taken from the end of the pool is handed out as an effect whatever it was before.
    EXPECT_EQ(m->CreateSFX(), last);
}

// From the content server, loads arrive frames later: a delay kept before the clip counts from its
// arrival, and a load that arrives for a player recycled or renamed since does nothing.
TEST_F(AudioManagerTest, LateArrivalsFromTheContentServer) {
    // The server's directory repeats the bundle's path below a platform directory, which is where
    // the download is looked for.
    std::filesystem::create_directories(root_ / "cdn" / "Android" / "assets" / "artresources");
    std::filesystem::copy_file(Base("assets/artresources/audio.bndlpak"),
                               root_ / "cdn" / "Android" / "assets" / "artresources" / "audio.bndlpak");
    HttpTestServer server(root_ / "cdn");
    EnvConfig config;
    config.loadAssetBundleFromCDN = true;
    config.resServerUrl = server.url();
    // Instance holds the address of the local config, so it is set to null again at the end of the
    // test. The manager and its loads come after this assignment.
    EnvConfig::Instance = &config;
    auto* m = Manager();

    Run("music = audio:CreateMusic(); music:Play(0.5); music.AssetName = 'tone48'");
    auto request = m->bgmList[0]->request();
    // Confirms that the load is still on its way; otherwise the delay would not be tested against
    // a late arrival.
    ASSERT_FALSE(request->isDone());
    long long arrival = -1;
    ASSERT_TRUE(RunUntil(
        [&] {
            // Notes the clock on the first check that finds the request done. The run then goes on
            // for a further second of mixed sound, enough to cover the half-second delay and the
            // sample compared below.
            if (arrival < 0 && request->isDone()) {
                arrival = AudioMixer::Instance().clockFrame();
            }
            return arrival >= 0 && AudioMixer::Instance().mixedFrames() > arrival + kRate;
        },
        kIoFrames));
    const long long start = arrival + kRate / 2;
    EXPECT_TRUE(Silent(mixed(), 0, start));
    const auto data = std::dynamic_pointer_cast<engine::AudioClip>(request->asset)->GetData();
    // One hundred frames into the clip, the left sample is element 2 * 100 = 200 of the data.
    EXPECT_EQ(mixed()[static_cast<std::size_t>(2 * (start + 100))], data[200]);

    // Renamed while on its way: the first request is given back and its arrival changes nothing.
    Run("p = audio:CreateSFX(); p.AssetName = 'tone44'; p.AssetName = 'tone48'");
    auto player = m->sfxList[0];
    EXPECT_EQ(player->request(), request) << "tone48 is loaded already";
    auto first = Assets::FindAssetRequest("assets/artresources/audio/tone44.ogg");
    ASSERT_TRUE(first);
    // The request given back by the rename remains registered with a count of 0, so the next
    // player that asks for tone44 gets the same object.
    EXPECT_EQ(first->refCount(), 0);
    // Recycled while on its way: no sound afterwards.
    Run("late = audio:CreateSFX(); late.AssetName = 'tone44'");
    auto late = m->sfxList[1]->request();
    ASSERT_EQ(late, first);
    Run("audio:Recycle()");
    EXPECT_EQ(late->refCount(), 0);
    out_->Clear();
    // The load runs to its end even though nobody holds a reference, and only then can its effect
    // on the pooled players be checked.
    ASSERT_TRUE(RunUntil([&] { return late->isDone(); }, kIoFrames));
    Frames(5);
    EXPECT_TRUE(Silent(mixed(), 0, out_->frames()));
    EXPECT_EQ(player->AssetName(), "");
    for (auto& p : m->pool) {
        EXPECT_FALSE(p->audioSource()->clip());
        // A player's object takes the name of its sound, so a late arrival that was still applied
        // would show as this name.
        EXPECT_EQ(p->gameObject()->name() == "tone44", false);
    }
    EnvConfig::Instance = nullptr;
}

TEST_F(AudioManagerTest, AFailedLoadLogsTheErrorAndClearsTheName) {
    Manager();
    LogCapture log;
    // The failure is known at once, and the name is empty again when the chunk reads it back.
    EXPECT_EQ(Run("p = audio:CreateSFX(); p.AssetName = 'missing'; return p.AssetName"), "");
    EXPECT_EQ(log.Count("[Audio] Failed to load the sound 'missing': error! file not exist",
                        engine::LogLevel::Error),
              1);
    Run("p.AssetName = 'missing'");  // tried again, not skipped as the current name
    // The log collects over the whole test, so 2 means one further message from the second
    // attempt.
    EXPECT_EQ(log.Count("[Audio] Failed to load the sound 'missing'", engine::LogLevel::Error), 2);
    EXPECT_EQ(Run("p.AssetName = 'notaclip'; return p.AssetName"), "");
    EXPECT_TRUE(log.Contains("[Audio] Failed to load the sound 'notaclip'", engine::LogLevel::Error));
    EXPECT_EQ(Run("return p.audioSource.isPlaying"), "false");
}

TEST_F(AudioManagerTest, LevelsClampSwitchGroupsAndRefuseNonNumbers) {
    auto* m = Manager();
    Run("m1 = audio:CreateMusic(); m2 = audio:CreateMusic(); s1 = audio:CreateSFX()");
    auto muted = [&](const std::shared_ptr<AudioAsset>& p) { return p->audioSource()->mute(); };

    // Falls below the point where the group still counts as on: the switch goes off and the music
    // players are muted, yet they keep the small volume.
    Run("audio.MusicVolume = 0.004");
    EXPECT_EQ(Run("return audio.IsMusicOn"), "false");
    EXPECT_TRUE(muted(m->bgmList[0]) && muted(m->bgmList[1]));
    EXPECT_FALSE(muted(m->sfxList[0]));
    EXPECT_NEAR(Number("m1.Volume"), 0.004, 1e-6);

    // The level times the master level is 0.01 * 0.5 = 0.005 for both groups, which still counts
    // as off.
    Run("audio.MusicVolume = 0.01; audio.SFXVolume = 0.01; audio.TotalVolume = 0.5");
    EXPECT_EQ(Run("return audio.IsMusicOn"), "false");
    EXPECT_EQ(Run("return audio.IsSoundOn"), "false");
    EXPECT_TRUE(muted(m->sfxList[0]));
    // The master level does not scale the players: it only switches groups.
    EXPECT_NEAR(Number("s1.Volume"), 0.01, 1e-6);

    // Levels are limited to the range 0 to 1, so 1.7 becomes 1 and -3 becomes 0.
    Run("audio.TotalVolume = 1; audio.MusicVolume = 1.7; audio.SFXVolume = -3");
    EXPECT_EQ(Number("audio.MusicVolume"), 1.0);
    EXPECT_EQ(Number("audio.SFXVolume"), 0.0);
    EXPECT_EQ(Run("return audio.IsMusicOn"), "true");
    Run("audio.SFXVolume = 0.3");
    EXPECT_NEAR(Number("s1.Volume"), 0.3, 1e-6);
    EXPECT_EQ(Number("m2.Volume"), 1.0) << "music players keep theirs";

    // DefaultVolume multiplies into the remembered volume: 0.5 on a volume of 1 leaves 0.25.
    Run("m1.Volume = 1; m1.DefaultVolume = 0.5");
    EXPECT_EQ(Number("m1.Volume"), 0.25);
    EXPECT_EQ(Number("m1.DefaultVolume"), 0.5);

    // In Lua 0/0 is not a number and math.huge is infinity. Each must raise an error in the
    // script, and the check after the loop shows that the level stayed as it was.
    for (const char* bad : {"audio.MusicVolume = 0/0", "audio.TotalVolume = math.huge", "m1.Volume = 0/0",
                            "m1.DefaultVolume = -math.huge", "m1:Play(0/0)", "m1.audioSource.pitch = 0/0"}) {
        std::string r = Run(bad);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(r.rfind("error: ", 0), 0u) << bad;
        EXPECT_NE(r.find("must be a finite number"), std::string::npos) << r;
    }
    EXPECT_EQ(Number("audio.MusicVolume"), 1.0);
    EXPECT_EQ(Run("return audio:CreateMusic(1)"), "error: invalid arguments to AudioManager.CreateMusic!");
}

TEST_F(AudioManagerTest, NewPlayersFollowTheirGroupsSwitch) {
    auto* m = Manager();
    Run("audio.IsMusicOn = false; a = audio:CreateMusic(); b = audio:CreateSFX()");
    EXPECT_TRUE(m->bgmList[0]->audioSource()->mute());
    EXPECT_FALSE(m->sfxList[0]->audioSource()->mute());
    // A player pooled while muted comes back as an effect that sounds.
    Run("audio:Recycle(); c = audio:CreateSFX(); d = audio:CreateSFX()");
    EXPECT_FALSE(m->sfxList[0]->audioSource()->mute());
    EXPECT_FALSE(m->sfxList[1]->audioSource()->mute());
}

TEST_F(AudioManagerTest, CreationReadsTheStoredSettings) {
    // Each case writes its settings through `store` and lists the switches and levels a new
    // manager must then report.
    struct Case {
        const char* what;
        std::function<void()> store;
        bool musicOn, soundOn;
        float music, total, sfx;
    };
    const Case cases[] = {
        {"nothing stored", [] {}, true, true, 1, 1, 1},
        {"switches off, levels 1: the levels decide",
         [] {
             engine::Settings::SetInt("IsMusicOn", 0);
             engine::Settings::SetInt("IsSoundOn", 0);
             engine::Settings::SetFloat("MusicVolume", 1);
             engine::Settings::SetFloat("SFXVolume", 1);
         },
         true, true, 1, 1, 1},
        {"levels stored as integers",
         [] {
             engine::Settings::SetInt("MusicVolume", 0);
             engine::Settings::SetInt("TotalVolume", 1);
             engine::Settings::SetInt("SFXVolume", 1);
         },
         false, true, 0, 1, 1},
        {"float levels",
         [] {
             // With the master level at 0.01 the products are 0.0025 for music and 0.0075 for
             // effects, and of the two just the effects stay on.
             engine::Settings::SetFloat("MusicVolume", 0.25f);
             engine::Settings::SetFloat("TotalVolume", 0.01f);
             engine::Settings::SetFloat("SFXVolume", 0.75f);
         },
         false, true, 0.25f, 0.01f, 0.75f},
        {"a level stored as text is ignored", [] { engine::Settings::SetString("SFXVolume", "loud"); }, true,
         true, 1, 1, 1},
    };
    for (const auto& c : cases) {
        engine::Settings::DeleteAll();
        // The settings must be in place before AddComponent, because the manager reads them on
        // creation.
        c.store();
        auto* m = engine::GameObject::Create("AudioManager")->AddComponent<AudioManager>();
        EXPECT_EQ(m->IsMusicOn(), c.musicOn) << c.what;
        EXPECT_EQ(m->IsSoundOn(), c.soundOn) << c.what;
        EXPECT_FLOAT_EQ(m->MusicVolume(), c.music) << c.what;
        EXPECT_FLOAT_EQ(m->TotalVolume(), c.total) << c.what;
        EXPECT_FLOAT_EQ(m->SFXVolume(), c.sfx) << c.what;
        // Removes the object at once, so the next case does not run beside the manager of this
        // one.
        engine::DestroyImmediate(m->gameObject());
    }
}

TEST_F(AudioManagerTest, ScriptsMakeTheirOwnPlayersAndTheStartUpGetsTheManager) {
    auto* parent = engine::GameObject::Create("Sounds");
    EXPECT_EQ(Run("own = AudioAsset.New(GameObject.Find('Sounds')); own.AssetName = 'tone44'; "
                  "return own.audioSource.isPlaying"),
              "true");
    // The player made its own object below the parent it was given, and that object is named after
    // the sound.
    ASSERT_EQ(parent->childCount(), 1);
    EXPECT_EQ(parent->GetChild(0)->name(), "tone44");
    EXPECT_EQ(Run("return own.audioSource.gameObject.name"), "tone44");
    EXPECT_EQ(Run("return own.DefaultVolume"), "1.0");
    Frames(3);
    EXPECT_GT(Rms(mixed(), 0, out_->frames()), 0.1);
    Run("own:Stop()");
    EXPECT_EQ(Run("return own.audioSource.time"), "0.0");
    EXPECT_EQ(Run("own:Unload(); return own.audioSource.clip"), "nil");
    // A player the script drops falls silent and gives its request back.
    Run("own.AssetName = 'tone48'; keep = own.audioSource");
    auto request = Assets::FindAssetRequest("assets/artresources/audio/tone48.ogg");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->refCount(), 1);
    // Lua runs an object's finalizer in one collection and frees its memory in a later one, hence
    // two full cycles.
    Run("own = nil; collectgarbage(); collectgarbage()");
    EXPECT_EQ(request->refCount(), 0);
    EXPECT_EQ(Run("return keep.isPlaying"), "false");

    InstallAudio();
    ASSERT_TRUE(GameInit::addAudioManager);
    auto* go = engine::GameObject::Create("AudioManager");
    GameInit::addAudioManager(go);
    EXPECT_NE(go->GetComponent<AudioManager>(), nullptr);
    // The hook is static, so it is cleared for the tests that follow.
    GameInit::addAudioManager = nullptr;

    auto* button = engine::GameObject::Create("Ok");
    // The button has to be on the object first: the click component looks for it when added, and
    // on an object without one it stays unattached and logs a warning.
    button->AddComponent<engine::Button>();
    auto* hook = button->AddComponent<AudioButtonClickComponent>();
    EXPECT_TRUE(hook->attached());
    EXPECT_TRUE(button->GetComponent<engine::Button>()->Click());
    LogCapture log;
    EXPECT_FALSE(engine::GameObject::Create("Plain")->AddComponent<AudioButtonClickComponent>()->attached());
    EXPECT_TRUE(log.Contains("has no button", engine::LogLevel::Warning));
}

}  // namespace
}  // namespace moonport::test
