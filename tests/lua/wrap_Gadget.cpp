/*
 * Builds the description through which Lua scripts see Gadget. Some script names are bound
 * straight to C++ members, others go through small lambdas that read or replace a value.
 * Overloaded members are picked by signature with D::Select, so one script name such as Add covers
 * both the one-int and the two-int form.
 */
#include "Gadget.h"

namespace moonport::test {

using D = lua::bind::Def<Gadget, Widget>;

const lua::bind::ClassInfo& WrapGadget() {
    // The static is built on the first call and lives until the program ends, so later calls
    // return the same object and callers may keep the reference.
    static const lua::bind::ClassInfo info = D::Class(
        "Gadget",
        {
            D::StaticMethod("Create", &Gadget::Create),
            D::StaticMethod("Make", &Gadget::Make),
            D::StaticProperty(
                "current", [] { return Gadget::current; },
                [](std::shared_ptr<Gadget> gadget) { Gadget::current = std::move(gadget); }),
            D::StaticReadOnly("created", &Gadget::created),
            D::Method("Add", D::Select<int(int)>(&Gadget::Add), D::Select<int(int, int)>(&Gadget::Add)),
            D::Method("Describe", D::Select<std::string(const std::string&) const>(&Gadget::Describe),
                      D::Select<std::string(bool) const>(&Gadget::Describe),
                      D::Select<std::string(double) const>(&Gadget::Describe)),
            D::Method("Fail", &Gadget::Fail),
            D::Method("Listen", &Gadget::Listen),
            D::Method("Fire", &Gadget::Fire),
            D::Method("Twice",
                      [](const Gadget& gadget) { return std::make_tuple(gadget.total, gadget.total * 2); }),
            D::ReadOnlyField("total", &Gadget::total),
            D::Field("position", &Gadget::position),
            D::Field("onChanged", &Gadget::onChanged),
            D::Property(
                "child", [](const Gadget& gadget) { return gadget.child; },
                [](Gadget& gadget, std::shared_ptr<Widget> widget) { gadget.child = std::move(widget); }),
        });
    return info;
}

}  // namespace moonport::test
