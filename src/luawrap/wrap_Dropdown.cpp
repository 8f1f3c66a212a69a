// The script class "Dropdown": the option list (texts), the selected value, showing and hiding
// the list, and value-changed listeners.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/widgets/Selectables.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapDropdown() {
    using D = lua::bind::Def<engine::Dropdown, engine::Component>;
    using Dd = engine::Dropdown;
    static const lua::bind::ClassInfo info = D::Class(
        "Dropdown",
        {
            D::Property("value", &Dd::value, &Dd::SetValue),
            D::ReadOnly("optionCount", [](const Dd& d) { return static_cast<int>(d.options.size()); }),
            D::Method("GetOptionText",
                      [](const Dd& d, int index) {
                          if (index < 0 || index >= static_cast<int>(d.options.size())) {
                              throw std::out_of_range("Dropdown.GetOptionText: no option " +
                                                      std::to_string(index));
                          }
                          return d.options[static_cast<size_t>(index)].text;
                      }),
            D::Method("AddOption", [](Dd& d, const std::string& text) { d.AddOption(text); }),
            D::Method("ClearOptions", [](Dd& d) { d.ClearOptions(); }),
            D::Method("RefreshShownValue", [](Dd& d) { d.RefreshShownValue(); }),
            D::Method("Show", [](Dd& d) { d.Show(); }),
            D::Method("Hide", [](Dd& d) { d.Hide(); }),
            D::Field("interactable", &Dd::interactable),
            D::Method("AddValueChangedListener",
                      [](Dd& d, lua::bind::Function fn) {
                          return d.onValueChanged.AddListener([fn](int v) {
                              try {
                                  fn.Call({lua::Value(v)});
                              } catch (const std::exception& e) {
                                  engine::Log::Error(std::string("[UI] A drop-down listener failed: ") +
                                                     e.what());
                              }
                          });
                      }),
        });
    return info;
}

}  // namespace moonport
