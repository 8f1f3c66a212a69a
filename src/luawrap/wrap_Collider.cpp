// The script class "Collider": what every collider has (its centre on its object, the enabled
// flag of Component); BoxCollider and SphereCollider derive from it.
#include "engine/gfx/Physics.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapCollider() {
    using D = lua::bind::Def<engine::Collider, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("Collider", {
                                 D::Field("center", &engine::Collider::center),
                             });
    return info;
}

}  // namespace moonport
