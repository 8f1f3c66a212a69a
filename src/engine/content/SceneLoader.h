// Scene loading by name from the scene entries of loaded bundles (and from scene files registered
// as built-in), synchronously or over frames, single or additive; and unloading over frames.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/content/AsyncOperation.h"
#include "engine/core/Scene.h"

namespace engine {

class SceneLoader {
  public:
    // Builds the scene named `sceneName` (a scene entry's file name without extension, or its
    // whole name, ignoring case). Single mode replaces every loaded scene and makes the new one
    // active; additive mode keeps the active scene. Throws std::runtime_error "Scene '<name>'
    // couldn't be loaded because it has not been added to the build settings or the bundle has
    // not been loaded." when no loaded bundle has it, or naming the scene for bad content.
    static Scene* LoadScene(std::string_view sceneName, LoadSceneMode mode = LoadSceneMode::Single);
    // The same over frames: the scene text is read on a later frame (progress 0.9) and the scene
    // is built once allowSceneActivation is true. Throws at once when no bundle has the scene;
    // content errors are logged and kept in error().
    static std::shared_ptr<AsyncOperation> LoadSceneAsync(std::string_view sceneName,
                                                          LoadSceneMode mode = LoadSceneMode::Single);
    // Unloads a loaded scene on a later frame. Throws std::runtime_error when no loaded scene has
    // that name.
    static std::shared_ptr<AsyncOperation> UnloadSceneAsync(std::string_view sceneName);

    // Scene files that load without a bundle (the first scene of the package).
    static void RegisterBuiltInScene(std::string sceneName, std::filesystem::path file);
    static void ClearBuiltInScenes();
    // Whether a loaded bundle or the built-in list has the scene.
    static bool CanLoad(std::string_view sceneName);
};

}  // namespace engine
