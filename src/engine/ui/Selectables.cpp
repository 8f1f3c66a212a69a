/*
 * Turns presses and value changes into listener calls, while fields loaded from JSON are stored
 * silently.
 */
#include "engine/ui/Selectables.h"

#include <algorithm>

#include "engine/content/SceneFile.h"

namespace engine {

bool Button::Click() {
    if (!interactable || !isActiveAndEnabled()) {
        return false;
    }
    onClick.Invoke();
    return true;
}

void Button::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "interactable", interactable);
}

void Slider::SetValue(float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    // Compared after clamping, so SetValue(1.5) on a slider already at 1 notifies nobody.
    if (value == value_) {
        return;
    }
    value_ = value;
    onValueChanged.Invoke(value_);
}

void Slider::SetValueWithoutNotify(float value) {
    value_ = std::clamp(value, 0.0f, 1.0f);
}

void Slider::ApplyFields(const nlohmann::json& fields) {
    if (auto it = fields.find("value"); it != fields.end() && !it->is_null()) {
        // Loading must not look like player input, so the listeners stay silent; the clamp still
        // applies.
        SetValueWithoutNotify(it->get<float>());
    }
    ReadField(fields, "interactable", interactable);
}

}  // namespace engine
