#include <string>

#include "engine/content/AssetBundle.h"
#include "lua/bind/Binding.h"

namespace moonport {

// A loaded bundle as scripts see it (the assetBundle of a bundle request).
const lua::bind::ClassInfo& WrapAssetBundle() {
    using D = lua::bind::Def<engine::AssetBundle>;
    static const lua::bind::ClassInfo info = D::Class(
        "AssetBundle",
        {
            D::ReadOnly("name", [](const engine::AssetBundle& b) { return b.name(); }),
            D::Method("GetAllAssetNames", [](engine::AssetBundle& b) { return b.GetAllAssetNames(); }),
        });
    return info;
}

}  // namespace moonport
