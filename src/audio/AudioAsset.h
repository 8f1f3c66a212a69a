// One music or effect player of the game: a scene object with an engine audio player, loading its
// clip by a short sound name from the bundles ("Assets/ArtResources/Audio/<name>.ogg") through the
// asset manager and playing it, at once or after a delay kept until the clip arrives.
//
// Needs: the asset manager (load requests with reference counts), the engine's audio player.
#pragma once

#include <memory>
#include <string>

#include "engine/core/Component.h"

namespace engine {
class AudioSource;
class GameObject;
}  // namespace engine

namespace moonport {

class AssetRequest;

class AudioAsset : public std::enable_shared_from_this<AudioAsset> {
  public:
    static inline const std::string AudioRootPath = "Assets/ArtResources/Audio/";

    // A new player: an unnamed scene object under `parent` (null: the scene's root) with an audio
    // player on it.
    static std::shared_ptr<AudioAsset> Create(engine::GameObject* parent);
    ~AudioAsset();
    AudioAsset(const AudioAsset&) = delete;
    AudioAsset& operator=(const AudioAsset&) = delete;

    const std::string& AssetName() const { return assetName_; }
    // Loads the sound `name` and plays it once it is loaded (with a delay kept by Play). Nothing
    // happens for an empty name or the current one, unless the current clip was destroyed with
    // its bundle (a bundle loaded anew: hot reload, an update in game): then it loads again.
    void SetAssetName(const std::string& name);

    // The player's current volume.
    float Volume() const;
    // Remembers `volume` and sets the player to DefaultVolume x volume. Throws
    // std::invalid_argument for NaN or infinity.
    void SetVolume(float volume);
    float DefaultVolume() const { return defaultVolume_; }
    // Sets the factor, then writes Volume with factor x the remembered volume.
    void SetDefaultVolume(float factor);

    // With a clip: from the start after `delay` seconds. Without one: the delay waits for the next
    // clip that arrives (once). A clip destroyed with its bundle is loaded again by name first.
    void Play(float delay = 0);
    void Pause();
    void Stop();
    // Back to a pooled player: stopped, no name, pitch 1, no clip, no request, no kept delay.
    void ResetData();
    // Gives the request back to the asset manager and takes the clip off the player.
    void Unload();

    // The player component and its scene object; null once they are destroyed.
    engine::AudioSource* audioSource() const;
    void SetAudioSource(engine::AudioSource* source);
    engine::GameObject* gameObject() const;
    const std::shared_ptr<AssetRequest>& request() const { return request_; }
    float keptDelay() const { return delay_; }

  private:
    AudioAsset() = default;
    void Apply(const std::shared_ptr<AssetRequest>& request);
    // Whether the loaded clip of the current name is gone (destroyed with its bundle).
    bool ClipGone() const;

    std::shared_ptr<AssetRequest> request_;
    engine::Handle<engine::AudioSource> audioSource_;
    engine::Handle<engine::GameObject> go_;
    float defaultVolume_ = 1.0f;
    float volume_ = 1.0f;
    std::string assetName_;
    float delay_ = 0.0f;
};

// Throws std::invalid_argument naming `what` ("AudioAsset.Volume") when value is NaN or infinite.
float RequireFinite(float value, const char* what);

}  // namespace moonport
