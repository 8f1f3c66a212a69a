#include <string>
#include <vector>

#include "lua/bind/Binding.h"
#include "updatestore/VersionInfo.h"

namespace moonport {

// Version records as scripts see them: a small value object keyed by record name.
const lua::bind::ClassInfo& WrapVersionInfo() {
    using D = lua::bind::Def<VersionInfo>;
    static const lua::bind::ClassInfo info = D::ValueClass(
        "VersionInfo",
        {
            D::Method("Get", [](const VersionInfo& v, const std::string& key) { return v.Get(key); }),
            D::Method("Set", [](VersionInfo& v, const std::string& key, int value) { v.Set(key, value); }),
            D::Method("Contains",
                      [](const VersionInfo& v, const std::string& key) { return v.Contains(key); }),
        });
    return info;
}

}  // namespace moonport
