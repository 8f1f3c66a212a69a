/*
 * Exposes the engine's audio source to scripts, with its playback settings and transport controls.
 * Most members map directly onto the engine's methods; `clip` is the exception, since scripts
 * handle it as a general Asset and its type has to be checked when it is assigned.
 */
#include <memory>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/core/Component.h"
#include "engine/sound/AudioSource.h"
#include "lua/bind/Binding.h"

namespace moonport {

// The engine's audio player as scripts see it (the `audioSource` of an AudioAsset).
const lua::bind::ClassInfo& WrapAudioSource() {
    using engine::AudioSource;
    using D = lua::bind::Def<AudioSource, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "AudioSource",
        {
            D::Property(
                "clip",
                [](const AudioSource& s) { return std::static_pointer_cast<engine::Asset>(s.clip()); },
                [](AudioSource& s, std::shared_ptr<engine::Asset> asset) {
                    // The cast gives null both for a null asset and for an asset of the wrong
                    // type, so the next test looks at the original pointer as well to tell them
                    // apart.
                    auto clip = std::dynamic_pointer_cast<engine::AudioClip>(asset);
                    if (asset && !clip) {
                        // Thrown before SetClip, so a wrong assignment leaves the source's clip as
                        // it was.
                        throw std::invalid_argument("AudioSource.clip takes an AudioClip, not a " +
                                                    std::string(asset->TypeName()));
                    }
                    // Reached with a valid clip or with null. A null asset skips the throw and is
                    // passed on as a null clip.
                    s.SetClip(std::move(clip));
                }),
            D::Property("volume", &AudioSource::volume, &AudioSource::SetVolume),
            D::Property("mute", &AudioSource::mute, &AudioSource::SetMute),
            D::Property("pitch", &AudioSource::pitch, &AudioSource::SetPitch),
            D::Property("loop", &AudioSource::loop, &AudioSource::SetLoop),
            D::Property("panStereo", &AudioSource::panStereo, &AudioSource::SetPanStereo),
            D::Property("time", &AudioSource::time, &AudioSource::SetTime),
            D::ReadOnly("isPlaying", &AudioSource::isPlaying),
            D::Method("Play", [](AudioSource& s) { s.Play(); }),
            D::Method("PlayDelayed", [](AudioSource& s, float delay) { s.PlayDelayed(delay); }),
            D::Method("Pause", [](AudioSource& s) { s.Pause(); }),
            D::Method("UnPause", [](AudioSource& s) { s.UnPause(); }),
            D::Method("Stop", [](AudioSource& s) { s.Stop(); }),
        });
    return info;
}

}  // namespace moonport
