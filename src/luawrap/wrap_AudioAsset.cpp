/*
 * Lets scripts create and control audio players: the asset name, the volumes, playback and the
 * engine source behind them. Properties with a setter go through AudioAsset's own methods, so a
 * script assignment runs the same logic as a C++ call.
 */
#include <memory>

#include "audio/AudioAsset.h"
#include "engine/core/GameObject.h"
#include "engine/sound/AudioSource.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {
namespace {

// The player hands out a raw component pointer, and ComponentRef turns it into the shared form
// that scripts hold. The setter goes the other way and takes a raw pointer.
std::shared_ptr<engine::AudioSource> SourceOf(const AudioAsset& a) {
    return ComponentRef(a.audioSource());
}

}  // namespace

// A music or effect player. AudioAsset.New(parent) makes one that the script owns; the audio
// manager's players belong to the manager.
const lua::bind::ClassInfo& WrapAudioAsset() {
    using D = lua::bind::Def<AudioAsset>;
    // `Play` has two forms: with a delay, or with no argument, which passes 0. So Play() and
    // Play(0) do the same.
    static const lua::bind::ClassInfo info = D::Class(
        "AudioAsset",
        {
            D::StaticMethod("New",
                            [](engine::GameObject* parent) {
                                return lua::bind::ScriptOwned<AudioAsset>{AudioAsset::Create(parent)};
                            }),
            D::Property("AssetName", &AudioAsset::AssetName, &AudioAsset::SetAssetName),
            D::Property("Volume", &AudioAsset::Volume, &AudioAsset::SetVolume),
            D::Property("DefaultVolume", &AudioAsset::DefaultVolume, &AudioAsset::SetDefaultVolume),
            D::Property("audioSource", SourceOf,
                        [](AudioAsset& a, engine::AudioSource* source) { a.SetAudioSource(source); }),
            D::Method(
                "Play", [](AudioAsset& a, float delay) { a.Play(delay); }, [](AudioAsset& a) { a.Play(0); }),
            D::Method("Pause", [](AudioAsset& a) { a.Pause(); }),
            D::Method("Stop", [](AudioAsset& a) { a.Stop(); }),
            D::Method("ResetData", [](AudioAsset& a) { a.ResetData(); }),
            D::Method("Unload", [](AudioAsset& a) { a.Unload(); }),
        });
    return info;
}

}  // namespace moonport
