#include "audio/AudioManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "engine/io/Settings.h"
#include "engine/sound/AudioSource.h"

namespace moonport {
namespace {

// A stored level: a float, or an integer (a level written as 1 reads as 1); anything else or
// nothing gives `current`.
float StoredLevel(std::string_view key, float current) {
    if (!engine::Settings::HasKey(key)) {
        return current;
    }
    // NaN as the default marks a key that gives no float; the integer read below then gets its
    // turn, with INT_MIN as its own mark for nothing.
    const float value = engine::Settings::GetFloat(key, std::numeric_limits<float>::quiet_NaN());
    if (std::isfinite(value)) {
        return value;
    }
    const int whole = engine::Settings::GetInt(key, INT_MIN);
    return whole != INT_MIN ? static_cast<float>(whole) : current;
}

float Level(float level, const char* what) {
    // Finiteness is checked before clamping, since clamp would let NaN through. A level of 1.7
    // becomes 1 and -0.2 becomes 0.
    return std::clamp(RequireFinite(level, what), 0.0f, 1.0f);
}

void MuteAll(const std::vector<std::shared_ptr<AudioAsset>>& players, bool mute) {
    for (auto& p : players) {
        if (auto* source = p->audioSource()) {
            source->SetMute(mute);
        }
    }
}

}  // namespace

void AudioManager::Awake() {
    SetIsMusicOn(engine::Settings::GetInt(kIsMusicOnKey, 1) == 1);
    SetIsSoundOn(engine::Settings::GetInt(kIsSoundOnKey, 1) == 1);
    SetMusicVolume(StoredLevel(kMusicVolumeKey, musicVolume_));
    SetTotalVolume(StoredLevel(kTotalVolumeKey, totalVolume_));
    SetMusicVolume(StoredLevel(kMusicVolumeKey, musicVolume_));
    SetSFXVolume(StoredLevel(kSFXVolumeKey, sfxVolume_));
}

void AudioManager::OnDestroy() {
    // Give every request back; the players' objects go with this one.
    for (auto* list : {&bgmList, &sfxList, &pool}) {
        for (auto& p : *list) {
            p->ResetData();
        }
        list->clear();
    }
}

std::shared_ptr<AudioAsset> AudioManager::Take() {
    if (!pool.empty()) {
        auto player = std::move(pool.back());
        pool.pop_back();
        return player;
    }
    return AudioAsset::Create(gameObject());
}

std::shared_ptr<AudioAsset> AudioManager::CreateMusic() {
    auto player = Take();
    player->SetVolume(musicVolume_);
    if (auto* source = player->audioSource()) {
        // Set on every hand-out: ResetData leaves mute alone, and a pooled player may last have
        // served the effects.
        source->SetMute(!isMusicOn_);
    }
    bgmList.push_back(player);
    return player;
}

std::shared_ptr<AudioAsset> AudioManager::CreateSFX() {
    auto player = Take();
    player->SetVolume(sfxVolume_);
    if (auto* source = player->audioSource()) {
        source->SetMute(!isSoundOn_);
    }
    sfxList.push_back(player);
    return player;
}

void AudioManager::Recycle() {
    for (auto* list : {&bgmList, &sfxList}) {
        for (auto& p : *list) {
            // A caller's pointer still refers to this player, which may be handed out again, so it
            // should not be used after Recycle.
            p->ResetData();
            pool.push_back(p);
        }
        list->clear();
    }
}

void AudioManager::SetIsMusicOn(bool on) {
    if (on != isMusicOn_) {
        isMusicOn_ = on;
        MuteAll(bgmList, !on);
    }
}

void AudioManager::SetIsSoundOn(bool on) {
    if (on != isSoundOn_) {
        isSoundOn_ = on;
        MuteAll(sfxList, !on);
    }
}

void AudioManager::SetMusicVolume(float level) {
    musicVolume_ = Level(level, "AudioManager.MusicVolume");
    for (auto& p : bgmList) {
        p->SetVolume(musicVolume_);
    }
    // Switches both ways: with a master of 0.1, a music level of 0.04 gives 0.004 and turns music
    // off, while 0.06 gives 0.006 and turns it on.
    SetIsMusicOn(totalVolume_ * musicVolume_ > kOffLevel);
}

void AudioManager::SetSFXVolume(float level) {
    sfxVolume_ = Level(level, "AudioManager.SFXVolume");
    for (auto& p : sfxList) {
        p->SetVolume(sfxVolume_);
    }
    SetIsSoundOn(totalVolume_ * sfxVolume_ > kOffLevel);
}

void AudioManager::SetTotalVolume(float level) {
    totalVolume_ = Level(level, "AudioManager.TotalVolume");
    // The group levels are written back unchanged, just to decide both switches anew against the
    // new master.
    SetMusicVolume(musicVolume_);
    SetSFXVolume(sfxVolume_);
}

}  // namespace moonport
