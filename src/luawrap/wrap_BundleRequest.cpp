/*
 * Adds the loaded bundle and its name to what scripts see of an asset request. The rest comes from
 * the AssetRequest binding, which must be installed before this one.
 */
#include <memory>
#include <string>

#include "assets/BundleRequest.h"
#include "engine/content/AssetBundle.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapBundleRequest() {
    using D = lua::bind::Def<BundleRequest, AssetRequest>;
    static const lua::bind::ClassInfo info =
        D::Class("BundleRequest",
                 {
                     D::ReadOnly("assetBundle", [](const BundleRequest& r) { return r.assetBundle(); }),
                     D::Field("assetBundleName", &BundleRequest::assetBundleName),
                 });
    return info;
}

}  // namespace moonport
