// The script class "DropDownEx": the drop-down that opens at its selected item; scripts reach
// its drop-down members through the base class.
#include "lua/bind/Binding.h"
#include "ui/components/Behaviours.h"

namespace moonport {

const lua::bind::ClassInfo& WrapDropDownEx() {
    using D = lua::bind::Def<DropDownEx, engine::Dropdown>;
    static const lua::bind::ClassInfo info = D::Class("DropDownEx", {});
    return info;
}

}  // namespace moonport
