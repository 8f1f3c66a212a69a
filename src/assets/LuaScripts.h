// The script bundles of the Lua host: one bundle per module family, loaded at once through the
// asset manager and kept until the host forgets them; a module is a text asset in its family's
// bundle. From the content server the bundles come over frames (PreloadAsync). The program
// installs these functions as the Lua host's bundle source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/core/Bytes.h"
#include "engine/core/Routine.h"

namespace moonport {

class BundleRequest;

class LuaScripts {
  public:
    LuaScripts() = delete;

    // Loads the bundle (synchronously) and keeps its request, replacing an earlier one. Raises
    // std::runtime_error with the request's error when the bundle cannot be loaded.
    static void Preload(const std::string& bundleName);
    // Loads the bundle over frames (from the content server: a web request) and keeps its request
    // once it holds the bundle, replacing an earlier one. A bundle that cannot be loaded is logged
    // with the request's error and not kept; the routine never raises.
    static engine::Routine PreloadAsync(std::string bundleName);
    // The bytes of the text asset `assetName` of the bundle (loaded first when it is not kept
    // yet); nothing when the bundle has no such asset. Raises like Preload.
    static std::optional<engine::Bytes> Load(const std::string& bundleName, const std::string& assetName);
    // Gives back the kept bundles (the asset manager decides when they are unloaded).
    static void Clear();

    static std::size_t count() { return luaBundle_.size(); }

  private:
    static const std::shared_ptr<BundleRequest>& Bundle(const std::string& bundleName);

    static inline std::unordered_map<std::string, std::shared_ptr<BundleRequest>> luaBundle_;
};

}  // namespace moonport
