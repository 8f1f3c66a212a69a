/*
 * Exposes the audio manager to scripts: creating music and effect players, recycling, and the
 * on/off switches and volumes. It derives from Component on the script side, so Component has to
 * be installed first.
 */
#include <memory>

#include "audio/AudioManager.h"
#include "engine/core/Component.h"
#include "lua/bind/Binding.h"

namespace moonport {

// The audio manager component of the persistent "AudioManager" object.
const lua::bind::ClassInfo& WrapAudioManager() {
    using D = lua::bind::Def<AudioManager, engine::Component>;
    // Built once and returned by reference, because ScriptClasses keeps its address. The switches
    // and volumes are bound to getter and setter methods, so assigning MusicVolume runs
    // SetMusicVolume.
    static const lua::bind::ClassInfo info =
        D::Class("AudioManager",
                 {
                     D::Method("CreateMusic", [](AudioManager& m) { return m.CreateMusic(); }),
                     D::Method("CreateSFX", [](AudioManager& m) { return m.CreateSFX(); }),
                     D::Method("Recycle", [](AudioManager& m) { m.Recycle(); }),
                     D::Property("IsMusicOn", &AudioManager::IsMusicOn, &AudioManager::SetIsMusicOn),
                     D::Property("IsSoundOn", &AudioManager::IsSoundOn, &AudioManager::SetIsSoundOn),
                     D::Property("MusicVolume", &AudioManager::MusicVolume, &AudioManager::SetMusicVolume),
                     D::Property("SFXVolume", &AudioManager::SFXVolume, &AudioManager::SetSFXVolume),
                     D::Property("TotalVolume", &AudioManager::TotalVolume, &AudioManager::SetTotalVolume),
                 });
    return info;
}

}  // namespace moonport
