// Interface elements the player operates: a button with click listeners and a 0..1 slider.
// Headless, tests and the terminal front end operate them through Click() and SetValue().
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/ui/UiEvent.h"

namespace engine {

class Button : public Component {
  public:
    bool interactable = true;
    UiEvent<> onClick;

    // A press: calls the click listeners when the button is interactable, enabled and active.
    // Returns whether it did.
    bool Click();

    // Reads "interactable".
    void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Button"; }
};

class Slider : public Component {
  public:
    bool interactable = true;
    UiEvent<float> onValueChanged;

    float value() const { return value_; }
    // Kept within 0..1; the listeners hear of real changes only.
    void SetValue(float value);
    void SetValueWithoutNotify(float value);

    // Reads "value" and "interactable".
    void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Slider"; }

  private:
    float value_ = 0.0f;
};

}  // namespace engine
