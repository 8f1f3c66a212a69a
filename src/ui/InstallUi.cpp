/*
 * Registers the engine's component types, then the game's own under their layout names, and last
 * the shaders.
 */
#include "ui/InstallUi.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/UiComponents.h"
#include "ui/ImageEx.h"
#include "ui/MeshEffects.h"
#include "ui/TextEx.h"
#include "ui/UiShaders.h"

namespace moonport {

void InstallUi() {
    using Types = engine::ComponentTypes;
    engine::RegisterUiComponents();
    Types::RegisterWithFields<TextEx>("TextEx");
    // The same text that ImageEx::TypeName() returns.
    Types::RegisterWithFields<ImageEx>("ImageEx");
    Types::RegisterWithFields<OutlineEx>("OutlineEx");
    Types::RegisterWithFields<FontGradient>("FontGradient");
    RegisterUiShaders();
}

}  // namespace moonport
