// The game's audio manager: a persistent component that hands out music and effect players from a
// pool, applies the music and effect levels and the on/off switches to them, reads the player's
// stored settings when it is created, and takes every player back at once (Recycle).
//
// Needs: AudioAsset, the engine's settings store (read only: "IsMusicOn", "IsSoundOn",
// "MusicVolume", "TotalVolume", "SFXVolume").
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "audio/AudioAsset.h"
#include "engine/core/Component.h"

namespace moonport {

class AudioManager : public engine::Component {
  public:
    static constexpr std::string_view kIsMusicOnKey = "IsMusicOn";
    static constexpr std::string_view kIsSoundOnKey = "IsSoundOn";
    static constexpr std::string_view kMusicVolumeKey = "MusicVolume";
    static constexpr std::string_view kTotalVolumeKey = "TotalVolume";
    static constexpr std::string_view kSFXVolumeKey = "SFXVolume";
    // A group whose master level x group level is at or below this is switched off.
    static constexpr float kOffLevel = 0.005f;

    std::vector<std::shared_ptr<AudioAsset>> bgmList;
    std::vector<std::shared_ptr<AudioAsset>> sfxList;
    std::vector<std::shared_ptr<AudioAsset>> pool;  // a stack: the last one in goes out first

    // Reads the stored switches and levels.
    void Awake() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "AudioManager"; }

    // A player from the pool (or a new one under this object) at the music level, muted when
    // music is off, kept in bgmList.
    std::shared_ptr<AudioAsset> CreateMusic();
    // The same at the effect level and switch, kept in sfxList.
    std::shared_ptr<AudioAsset> CreateSFX();
    // Resets every handed-out player (music first, then effects) and pools it.
    void Recycle();

    bool IsMusicOn() const { return isMusicOn_; }
    void SetIsMusicOn(bool on);
    bool IsSoundOn() const { return isSoundOn_; }
    void SetIsSoundOn(bool on);

    // Levels are clamped to 0..1; NaN and infinity throw std::invalid_argument. Each write sets
    // its group's players' volume and switches the group off at or below kOffLevel. The master
    // level only takes part in that decision; it does not scale the players.
    float MusicVolume() const { return musicVolume_; }
    void SetMusicVolume(float level);
    float SFXVolume() const { return sfxVolume_; }
    void SetSFXVolume(float level);
    float TotalVolume() const { return totalVolume_; }
    void SetTotalVolume(float level);

  private:
    std::shared_ptr<AudioAsset> Take();

    float totalVolume_ = 1.0f;
    float musicVolume_ = 1.0f;
    float sfxVolume_ = 1.0f;
    bool isMusicOn_ = false;
    bool isSoundOn_ = false;
};

}  // namespace moonport
