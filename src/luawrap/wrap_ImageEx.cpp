// The script class "ImageEx" (an Image): pictures by name through the asset manager, giving them
// back, and grey rendering. It has no readable members of its own.
#include <string>

#include "lua/bind/Binding.h"
#include "ui/ImageEx.h"

namespace moonport {

const lua::bind::ClassInfo& WrapImageEx() {
    using D = lua::bind::Def<ImageEx, engine::Image>;
    static const lua::bind::ClassInfo info = D::Class(
        "ImageEx",
        {
            D::Method(
                "SetSprite",
                [](ImageEx& i, const std::string& sprite, const std::string& atlas, bool flag) {
                    i.SetSprite(sprite, atlas, flag);
                },
                [](ImageEx& i, const std::string& sprite, const std::string& atlas) {
                    i.SetSprite(sprite, atlas);
                }),
            D::Method("SetTexture", [](ImageEx& i, const std::string& name) { i.SetTexture(name); }),
            D::Method("SetTextureJPG", [](ImageEx& i, const std::string& name) { i.SetTextureJPG(name); }),
            D::Method("SetExternalTexture",
                      [](ImageEx& i, const std::string& path) { i.SetExternalTexture(path); }),
            D::Method("Unload", [](ImageEx& i) { i.Unload(); }),
            D::Method("SetGraying",
                      [](ImageEx& i, bool grey, bool children) { i.SetGraying(grey, children); }),
        });
    return info;
}

}  // namespace moonport
