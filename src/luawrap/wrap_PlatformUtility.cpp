/*
 * Tells scripts which platform they run on, through read-only properties of a static class that
 * ask PlatformUtility again at each read and cache nothing here.
 */
#include <optional>
#include <string>

#include "bootconfig/EnvConfig.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapPlatformUtility() {
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "PlatformUtility", {
                               D::StaticReadOnly("IsAndroid", [] { return PlatformUtility::IsAndroid(); }),
                               D::StaticReadOnly("IsEditor", [] { return PlatformUtility::IsEditor(); }),
                               D::StaticReadOnly("IsIPhone", [] { return PlatformUtility::IsIPhone(); }),
                               D::StaticReadOnly("IsWindows", [] { return PlatformUtility::IsWindows(); }),
                               D::StaticReadOnly("PlatformName",
                                                 []() -> std::optional<std::string> {
                                                     std::string name = PlatformUtility::PlatformName();
                                                     // An empty name is turned into no value, because in
                                                     // Lua an empty string counts as true. A script can
                                                     // then write a plain "if
                                                     // PlatformUtility.PlatformName" test, which "" would
                                                     // pass.
                                                     if (name.empty()) {
                                                         return std::nullopt;
                                                     }
                                                     return name;
                                                 }),
                           });
    return info;
}

}  // namespace moonport
