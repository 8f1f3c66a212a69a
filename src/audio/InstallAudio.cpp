/*
 * Registers two factories: a start-up hook that adds AudioManager to the object it is given, and a
 * layout entry that builds AudioButtonClickComponent from JSON fields.
 */
#include "audio/InstallAudio.h"

#include "audio/AudioButtonClickComponent.h"
#include "audio/AudioManager.h"
#include "boot/GameInit.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"

namespace moonport {

void InstallAudio() {
    GameInit::addAudioManager = [](engine::GameObject* go) { go->AddComponent<AudioManager>(); };
    engine::ComponentTypes::Register(
        "AudioButtonClickComponent",
        [](engine::GameObject* go, const nlohmann::json& fields) -> engine::Component* {
            auto* c = go->AddComponent<AudioButtonClickComponent>();
            // A missing or non-string audioName leaves the field empty.
            if (auto it = fields.find("audioName"); it != fields.end() && it->is_string()) {
                c->audioName = it->get<std::string>();
            }
            return c;
        });
}

}  // namespace moonport
