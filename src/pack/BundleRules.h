// The bundle rules of a content source (its "bundles.txt"): which folders become bundles, the
// update type of each bundle, the manifest that lists it and the bundles it needs.
//
//   # folder          update type    options
//   assets/ui/update  update
//   assets/music      laterUpdate    manifest=art
//   assets/ui/main    builtIn        deps=assets/ui/update,assets/ui/atlas
//   lua/game          builtIn
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "updatestore/VFile.h"

namespace moonport::pack {

// The manifest that lists a bundle: the art-resource one, the second one, or the main one.
enum class ManifestKind { ArtRes, UnRes, Main };

struct BundleRule {
    std::string folder;  // lower case, "/" separated, no trailing "/": "assets/ui/update"
    UpdateType updateType = UpdateType::builtIn;
    ManifestKind manifest = ManifestKind::Main;
    std::vector<std::string> deps;  // folders of other rules, in load order
    int line = 0;                   // in bundles.txt, for messages

    // The bundle's name as the asset manager uses it: folder + ".bndlpak".
    std::string BundleName() const;
    bool IsLuaFamily() const;
};

class BundleRules {
  public:
    // Raises PackError naming `origin` and the line for an unknown update type or option, a
    // folder outside "assets/" and "lua/", a folder listed twice, a dependency that is not
    // another listed assets folder, a dependency cycle, or options on a "lua/" line.
    static BundleRules Parse(std::string_view text, const std::string& origin);

    const std::vector<BundleRule>& rules() const { return rules_; }
    // The rule of exactly this folder (compared in lower case), or nullptr.
    const BundleRule* Find(std::string_view folder) const;
    // The rule of the deepest listed folder that holds `path` (a path relative to the source
    // root, compared in lower case), or nullptr.
    const BundleRule* Owner(std::string_view path) const;

    // "builtIn", "update", "laterUpdate", "laterSelectUpdate" (any case) or "0" to "3".
    static bool ParseUpdateType(std::string_view text, UpdateType& out);
    static std::string_view UpdateTypeName(UpdateType type);

  private:
    std::vector<BundleRule> rules_;  // in file order
};

}  // namespace moonport::pack
