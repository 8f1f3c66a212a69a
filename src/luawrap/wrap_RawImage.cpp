// The script class "RawImage": the interface element that shows a texture or a render texture (a
// camera's target) as it is.
#include <memory>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/widgets/Graphics.h"
#include "lua/bind/Binding.h"

namespace moonport {

// The descriptor is a function-local static, so it is built on the first call and later calls
// return a reference to that same object.
const lua::bind::ClassInfo& WrapRawImage() {
    using engine::RawImage;
    using D = lua::bind::Def<RawImage, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "RawImage",
        {
            D::Property("color", &RawImage::color, [](RawImage& i, engine::Color c) { i.SetColor(c); }),
            D::Property(
                "texture", [](const RawImage& i) -> std::shared_ptr<engine::Asset> { return i.texture(); },
                [](RawImage& i, engine::Asset* texture) {
                    // A dynamic_cast of null gives null, so t is null both for a cleared texture
                    // and for an asset of another type. The check below tells the two apart by
                    // looking at the original pointer as well.
                    auto* t = dynamic_cast<engine::Texture2D*>(texture);
                    if (texture != nullptr && t == nullptr) {
                        throw std::invalid_argument("RawImage.texture takes a Texture2D");
                    }
                    // shared_from_this joins the ownership the texture already has instead of
                    // starting a second count. The static cast down is valid because the
                    // dynamic_cast above proved the type. A null argument reaches SetTexture as
                    // null.
                    i.SetTexture(t != nullptr
                                     ? std::static_pointer_cast<engine::Texture2D>(t->shared_from_this())
                                     : nullptr);
                }),
            D::Property(
                "renderTexture", [](const RawImage& i) { return i.renderTexture(); },
                [](RawImage& i, std::shared_ptr<engine::RenderTexture> t) {
                    i.SetRenderTexture(std::move(t));
                }),
            D::Field("raycastTarget", &RawImage::raycastTarget),
        });
    return info;
}

}  // namespace moonport
