#include <string>

#include "lua/bind/Binding.h"
#include "util/DebugUtil.h"

namespace moonport {

const lua::bind::ClassInfo& WrapDebugUtil() {
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "DebugUtil",
        {
            D::StaticMethod("SetThreshold", [](int value) { DebugUtil::SetThreshold(value); }),
            D::StaticMethod("Start", [](const std::string& key) { DebugUtil::Start(key); }),
            D::StaticMethod(
                "Stop", [](const std::string& key) { return DebugUtil::Stop(key); },
                [](const std::string& key, int threshold) { return DebugUtil::Stop(key, threshold); },
                [](const std::string& key, int threshold, const std::string& info) {
                    return DebugUtil::Stop(key, threshold, info);
                }),
        });
    return info;
}

}  // namespace moonport
