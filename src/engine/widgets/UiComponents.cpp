/*
 * Ties component classes to the type names by which a layout asks for them, all in one function
 * that has to run before a layout using these names is loaded.
 */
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

// The string is what layouts contain and the template argument the class behind it, so changing a
// string here breaks the layouts that use it.
void RegisterUiComponents() {
    ComponentTypes::RegisterWithFields<Text>("Text");
    ComponentTypes::RegisterWithFields<Image>("Image");
    ComponentTypes::RegisterWithFields<RawImage>("RawImage");
    ComponentTypes::RegisterWithFields<Button>("Button");
    ComponentTypes::RegisterWithFields<Slider>("Slider");
    ComponentTypes::RegisterWithFields<Canvas>("Canvas");
    ComponentTypes::RegisterWithFields<Toggle>("Toggle");
    ComponentTypes::RegisterWithFields<Dropdown>("Dropdown");
    ComponentTypes::RegisterWithFields<ScrollRect>("ScrollRect");
    ComponentTypes::RegisterWithFields<RectMask2D>("RectMask2D");
    ComponentTypes::RegisterWithFields<Mask>("Mask");
    ComponentTypes::RegisterWithFields<BoxCollider>("BoxCollider");
}

}  // namespace engine
