#include "audio/AudioAsset.h"

#include <cmath>
#include <stdexcept>

#include "assets/AssetRequest.h"
#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/sound/AudioSource.h"

namespace moonport {

float RequireFinite(float value, const char* what) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string(what) + " must be a finite number, got " +
                                    std::to_string(value));
    }
    return value;
}

std::shared_ptr<AudioAsset> AudioAsset::Create(engine::GameObject* parent) {
    // The constructor is private, which rules out make_shared; a shared_ptr must still own the
    // object because SetAssetName calls weak_from_this.
    std::shared_ptr<AudioAsset> asset(new AudioAsset());
    auto* go = engine::GameObject::Create("", parent);
    asset->go_ = engine::Handle<engine::GameObject>(go);
    asset->audioSource_ = engine::Handle<engine::AudioSource>(go->AddComponent<engine::AudioSource>());
    return asset;
}

AudioAsset::~AudioAsset() {
    // A dropped player falls silent and gives its clip back. Its scene object is left to its
    // parent: a player may be dropped (by the script collector) while the engine is torn down.
    Assets::UnloadAsset(request_);
    if (auto* source = audioSource_.get()) {
        source->SetClip(nullptr);
    }
}

engine::AudioSource* AudioAsset::audioSource() const {
    return audioSource_.get();
}

void AudioAsset::SetAudioSource(engine::AudioSource* source) {
    audioSource_ = engine::Handle<engine::AudioSource>(source);
}

engine::GameObject* AudioAsset::gameObject() const {
    return go_.get();
}

bool AudioAsset::ClipGone() const {
    if (!request_ || !request_->isDone() || assetName_.empty()) {
        return false;  // nothing held, or still on its way
    }
    auto clip = std::dynamic_pointer_cast<engine::AudioClip>(request_->asset);
    return clip == nullptr || clip->destroyed();
}

void AudioAsset::SetAssetName(const std::string& name) {
    if (name.empty() || (name == assetName_ && !ClipGone())) {
        return;
    }
    assetName_ = name;
    // The request held before is given back, so its bundle can unload; its late completion, if
    // any, no longer matches and does nothing.
    Assets::UnloadAsset(request_);
    request_ = Assets::LoadAsset(AudioRootPath + name + ".ogg", engine::AudioClip::kTypeName);
    auto request = request_;
    if (!request) {
        engine::Log::Error("[Audio] Failed to load the sound '" + name +
                           "': the asset manager gave no request.");
        assetName_.clear();
        return;
    }
    if (request->isDone()) {
        Apply(request);
        return;
    }
    std::weak_ptr<AudioAsset> self = weak_from_this();
    std::weak_ptr<AssetRequest> weakRequest = request;
    request->AddListener([self, weakRequest](AssetRequest&) {
        auto asset = self.lock();
        auto done = weakRequest.lock();
        if (asset && done) {
            asset->Apply(done);
        }
    });
}

void AudioAsset::Apply(const std::shared_ptr<AssetRequest>& request) {
    if (request != request_ || !request->isDone()) {
        return;  // recycled or renamed since
    }
    auto* go = go_.get();
    auto* source = audioSource_.get();
    const std::string error = request->error();
    auto clip = std::dynamic_pointer_cast<engine::AudioClip>(request->asset);
    if (!error.empty() || !clip || clip->destroyed()) {
        engine::Log::Error("[Audio] Failed to load the sound '" + assetName_ +
                           "': " + (error.empty() ? std::string("the asset is not an audio clip.") : error));
        Unload();
        assetName_.clear();  // the same name can be tried again
        return;
    }
    if (go != nullptr) {
        go->SetName(assetName_);
    }
    if (source != nullptr) {
        source->SetClip(clip);
    }
    // delay_ is cleared before Play so that it serves one clip: Play(1.5) with no clip stores 1.5,
    // the arriving clip starts after 1.5 seconds, and the next one after 0.
    const float delay = delay_;
    delay_ = 0;
    Play(delay);
}

float AudioAsset::Volume() const {
    auto* source = audioSource_.get();
    return source != nullptr ? source->volume() : 0.0f;
}

void AudioAsset::SetVolume(float volume) {
    // The check comes before the store, so a rejected value leaves volume_ as it was. With a
    // default of 0.5, a volume of 0.8 sets the source to 0.4.
    volume_ = RequireFinite(volume, "AudioAsset.Volume");
    if (auto* source = audioSource_.get()) {
        source->SetVolume(defaultVolume_ * volume_);
    }
}

void AudioAsset::SetDefaultVolume(float factor) {
    defaultVolume_ = RequireFinite(factor, "AudioAsset.DefaultVolume");
    SetVolume(factor * volume_);
}

void AudioAsset::Play(float delay) {
    delay = RequireFinite(delay, "AudioAsset.Play delay");
    if (ClipGone()) {
        // The clip went with its bundle (loaded anew by a hot reload or an update in game): the
        // sound is loaded again by its name and plays from the new file once it is there.
        delay_ = delay;
        SetAssetName(assetName_);
        return;
    }
    auto* source = audioSource_.get();
    if (source != nullptr && source->clip()) {
        delay_ = 0;
        source->SetTime(0);
        source->PlayDelayed(delay);
    } else {
        delay_ = delay;
    }
}

void AudioAsset::Pause() {
    if (auto* source = audioSource_.get()) {
        source->Pause();
    }
}

void AudioAsset::Stop() {
    if (auto* source = audioSource_.get()) {
        source->Stop();
    }
}

void AudioAsset::ResetData() {
    Stop();
    // An empty name lets a pooled player load the same sound again; SetAssetName would otherwise
    // return early.
    assetName_.clear();
    delay_ = 0;
    if (auto* source = audioSource_.get()) {
        source->SetPitch(1.0f);
    }
    Unload();
}

void AudioAsset::Unload() {
    Assets::UnloadAsset(request_);
    // With request_ empty, a late completion fails the check in Apply and cannot put its clip
    // back.
    request_.reset();
    if (auto* source = audioSource_.get()) {
        source->SetClip(nullptr);
    }
}

}  // namespace moonport
