#include "audio/AudioButtonClickComponent.h"

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/widgets/Selectables.h"

namespace moonport {

void AudioButtonClickComponent::Awake() {
    auto* button = gameObject()->GetComponent<engine::Button>();
    if (button == nullptr) {
        engine::Log::Warning("[Audio] Failed to attach the click sound of '" + gameObject()->name() +
                             "': the object has no button.");
        return;
    }
    listener_ = button->onClick.AddListener([] {});
}

void AudioButtonClickComponent::OnDestroy() {
    if (listener_ != 0) {
        // Looked up again because the button may already be gone.
        if (auto* button = gameObject()->GetComponent<engine::Button>()) {
            button->onClick.RemoveListener(listener_);
        }
        listener_ = 0;
    }
}

engine::Component* AudioButtonClickComponent::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<AudioButtonClickComponent>();
    copy->audioName = audioName;
    return copy;
}

}  // namespace moonport
