#include "engine/widgets/UiComponents.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Mask.h"
#include "engine/widgets/SceneExtras.h"
#include "engine/widgets/ScrollRect.h"
#include "engine/widgets/Selectables.h"

namespace engine {
namespace {

template <class T>
void RegisterType(const char* name) {
    ComponentTypes::Register(name, [](GameObject* owner, const nlohmann::json& fields) -> Component* {
        owner->transform().MakeRect();
        T* made = owner->AddComponent<T>();
        made->ApplyFields(fields);
        return made;
    });
}

}  // namespace

void RegisterUiComponents() {
    RegisterType<Text>("Text");
    RegisterType<Image>("Image");
    RegisterType<RawImage>("RawImage");
    RegisterType<Button>("Button");
    RegisterType<Slider>("Slider");
    RegisterType<Canvas>("Canvas");
    RegisterType<Toggle>("Toggle");
    RegisterType<Dropdown>("Dropdown");
    RegisterType<ScrollRect>("ScrollRect");
    RegisterType<RectMask2D>("RectMask2D");
    RegisterType<Mask>("Mask");
    RegisterType<BoxCollider>("BoxCollider");
}

}  // namespace engine
