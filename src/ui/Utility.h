// Helper operations for the scripts and a few shell components: letter-boxing of the root
// canvas, shader lookup from the shader bundle, memory clean-up, log switching and file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/Bytes.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"

namespace engine {
class Shader;
}

namespace moonport {

class BundleRequest;

class Utility {
  public:
    Utility() = delete;

    // The on-screen console's object, found by name on first use.
    static inline engine::Handle<engine::GameObject> reportObj;
    // The shader bundle's request, set by PreloadShader.
    static inline std::shared_ptr<BundleRequest> shaderReq;

    // Sizes the margin bars "OutArea/up", "down", "left", "right" under "UIRoot/RootCanvas"
    // for a canvas larger than the 1600 x 810 layout, and answers the interface scale
    // min(height, 810) / 720. Throws std::runtime_error when one of those objects is missing.
    static float ResizeWindow();
    // With resources taken from bundles, loads the shader bundle and keeps its request.
    static void PreloadShader();
    // The shader from the shader bundle once it is preloaded, otherwise the built-in shader
    // "Custom/" + name; null when there is none.
    static std::shared_ptr<engine::Shader> FindShader(std::string_view name);
    // A full Lua collection, then the engine's unloading of assets nobody holds.
    static void ClearMemory();
    // Switches the engine log and the on-screen console on or off.
    static void OpenLog(bool isOpenLog = true);
    // The whole file, or nothing when it is longer than `size` bytes. Throws std::runtime_error
    // when the file cannot be read.
    static std::optional<engine::Bytes> GetFileBinary(const std::filesystem::path& path, std::int64_t size);
    static std::string GetMD5Hash(std::string_view input);
};

}  // namespace moonport
