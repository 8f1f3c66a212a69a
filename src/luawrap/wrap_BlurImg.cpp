#include <memory>

#include "engine/core/GameObject.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "render/DualBlur.h"

namespace moonport {

// The blur switch: BlurImg.canShot (static) turns the blur of the interface camera on and off;
// ShowBlur(isShow, isReset) does the same from a component found on a scene object.
const lua::bind::ClassInfo& WrapBlurImg() {
    using D = lua::bind::Def<BlurImg, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "BlurImg",
        {
            D::Method("ShowBlur", [](BlurImg& b, bool isShow, bool isReset) { b.ShowBlur(isShow, isReset); }),
            D::StaticField("canShot", &BlurImg::canShot),
            D::Property(
                "blurObj", [](const BlurImg& b) { return ObjectRef(b.blurObj.get()); },
                [](BlurImg& b, engine::GameObject* object) {
                    b.blurObj = engine::Handle<engine::GameObject>(object);
                }),
        });
    return info;
}

}  // namespace moonport
