// The script class "BoxCollider": a box of `size` around the collider's centre.
#include "engine/gfx/Physics.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapBoxCollider() {
    using D = lua::bind::Def<engine::BoxCollider, engine::Collider>;
    static const lua::bind::ClassInfo info =
        D::Class("BoxCollider", {
                                    D::Field("size", &engine::BoxCollider::size),
                                });
    return info;
}

}  // namespace moonport
