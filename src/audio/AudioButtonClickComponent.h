// A button's sound hook: attaches a click handler to the button on its scene object. The handler
// does nothing and `audioName` is not read; the component keeps the place of a click sound that
// layouts carry.
#pragma once

#include <string>

#include "engine/core/Component.h"

namespace moonport {

class AudioButtonClickComponent : public engine::Component {
  public:
    std::string audioName;

    void Awake() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "AudioButtonClickComponent"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;

    bool attached() const { return listener_ != 0; }

  private:
    int listener_ = 0;
};

}  // namespace moonport
