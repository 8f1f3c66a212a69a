// The script class "SphereCollider": a sphere of `radius` around the collider's centre.
#include "engine/gfx/Physics.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapSphereCollider() {
    using D = lua::bind::Def<engine::SphereCollider, engine::Collider>;
    static const lua::bind::ClassInfo info =
        D::Class("SphereCollider", {
                                       D::Field("radius", &engine::SphereCollider::radius),
                                   });
    return info;
}

}  // namespace moonport
