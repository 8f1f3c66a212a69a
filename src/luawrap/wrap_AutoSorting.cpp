// The script class "AutoSorting": the order offset its renderers get above the canvas.
#include "lua/bind/Binding.h"
#include "ui/components/Behaviours.h"

namespace moonport {

const lua::bind::ClassInfo& WrapAutoSorting() {
    using D = lua::bind::Def<AutoSorting, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("AutoSorting", {D::Field("offset", &AutoSorting::offset)});
    return info;
}

}  // namespace moonport
