// The script class "Image": the interface picture element (colour, sprite, fill, type).
#include <memory>

#include "engine/content/Asset.h"
#include "engine/widgets/Graphics.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapImage() {
    using D = lua::bind::Def<engine::Image, engine::Component>;
    // The setter of type keeps only the two lowest bits, so whatever integer a script passes, the
    // cast gets a value from 0 to 3: 5 becomes 1 and -1 becomes 3.
    static const lua::bind::ClassInfo info = D::Class(
        "Image",
        {
            D::Property("color", &engine::Image::color,
                        [](engine::Image& i, engine::Color c) { i.SetColor(c); }),
            D::Property(
                "sprite", [](const engine::Image& i) -> std::shared_ptr<engine::Asset> { return i.sprite(); },
                [](engine::Image& i, engine::Asset* sprite) {
                    // A null s has two meanings here, no asset given or an asset of another kind,
                    // so the test below looks at both pointers. Null clears the sprite, while a
                    // wrong kind is an error.
                    auto* s = dynamic_cast<engine::Sprite*>(sprite);
                    if (sprite != nullptr && s == nullptr) {
                        throw std::invalid_argument("Image.sprite takes a Sprite");
                    }
                    // shared_from_this joins the ownership the asset already has. A new shared_ptr
                    // made from the raw pointer would count separately and delete the sprite a
                    // second time. The static cast is enough because the dynamic_cast above has
                    // proved the type.
                    i.SetSprite(s != nullptr ? std::static_pointer_cast<engine::Sprite>(s->shared_from_this())
                                             : nullptr);
                }),
            D::Property("fillAmount", &engine::Image::fillAmount, &engine::Image::SetFillAmount),
            D::Property(
                "type", [](const engine::Image& i) { return static_cast<int>(i.type()); },
                [](engine::Image& i, int type) { i.SetType(static_cast<engine::ImageType>(type & 3)); }),
            D::Field("raycastTarget", &engine::Image::raycastTarget),
            D::Field("preserveAspect", &engine::Image::preserveAspect),
        });
    return info;
}

}  // namespace moonport
