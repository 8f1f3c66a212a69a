/*
 * Registers one factory per interface type name, so that a layout can create components by name
 * and fill them from its JSON fields.
 */
#include "engine/ui/UiComponents.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphics.h"
#include "engine/ui/Mask.h"
#include "engine/ui/SceneExtras.h"
#include "engine/ui/ScrollRect.h"
#include "engine/ui/Selectables.h"

namespace engine {
namespace {

template <class T>
void RegisterType(const char* name) {
    ComponentTypes::Register(name, [](GameObject* owner, const nlohmann::json& fields) -> Component* {
        // The object gets its rectangle before the component is added, so the component and its
        // ApplyFields already find a rectangle transform. The factory returns a plain pointer to
        // the component that AddComponent made.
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
