#include "ui/InstallUi.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/UiComponents.h"
#include "ui/ImageEx.h"
#include "ui/MeshEffects.h"
#include "ui/TextEx.h"
#include "ui/UiShaders.h"

namespace moonport {
namespace {

template <class T>
void RegisterType(const char* name) {
    engine::ComponentTypes::Register(
        name, [](engine::GameObject* owner, const nlohmann::json& fields) -> engine::Component* {
            owner->transform().MakeRect();
            T* made = owner->AddComponent<T>();
            made->ApplyFields(fields);
            return made;
        });
}

}  // namespace

void InstallUi() {
    engine::RegisterUiComponents();
    RegisterType<TextEx>("TextEx");
    RegisterType<ImageEx>("ImageEx");
    RegisterType<OutlineEx>("OutlineEx");
    RegisterType<FontGradient>("FontGradient");
    RegisterUiShaders();
}

}  // namespace moonport
