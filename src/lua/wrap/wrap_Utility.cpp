// The script class "Utility": static helpers (window letter-boxing, shaders, memory clean-up,
// log switching, file reads, MD5 of a text).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/content/Asset.h"
#include "lua/bind/Binding.h"
#include "ui/Utility.h"

namespace moonport {

// Describes Utility with a Def that names no object type, since its operations are all static and
// need no instance. The description is built on the first call and the same reference is returned
// afterwards.
const lua::bind::ClassInfo& WrapUtility() {
    using D = lua::bind::Def<>;
    // OpenLog has two forms, told apart by their arguments: OpenLog() calls the overload without
    // parameters, and OpenLog(false) passes the flag on.
    static const lua::bind::ClassInfo info = D::StaticClass(
        "Utility",
        {
            D::StaticMethod("ClearMemory", [] { Utility::ClearMemory(); }),
            D::StaticMethod("FindShader",
                            [](const std::string& name) -> std::shared_ptr<engine::Asset> {
                                // The declared return type makes the binding see an engine::Asset
                                // pointer, whatever convertible pointer FindShader itself returns.
                                return Utility::FindShader(name);
                            }),
            D::StaticMethod("GetFileBinary",
                            [](const std::string& path, std::int64_t size) {
                                return Utility::GetFileBinary(path, size);
                            }),
            D::StaticMethod("GetMD5Hash",
                            [](const std::string& input) { return Utility::GetMD5Hash(input); }),
            D::StaticMethod(
                "OpenLog", [] { Utility::OpenLog(); }, [](bool isOpenLog) { Utility::OpenLog(isOpenLog); }),
            D::StaticMethod("PreloadShader", [] { Utility::PreloadShader(); }),
            D::StaticMethod("ResizeWindow", [] { return Utility::ResizeWindow(); }),
        });
    return info;
}

}  // namespace moonport
