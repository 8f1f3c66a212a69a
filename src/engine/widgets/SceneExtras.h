// Small scene pieces the interface utilities reach besides interface elements: layer names,
// box colliders (size and centre) and the system copy buffer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/gfx/Physics.h"  // BoxCollider: the one collider type of the engine

namespace engine {

class LayerMask {
  public:
    // The layer of a name: the built-in ones ("Default" 0, "TransparentFX" 1, "Ignore Raycast" 2,
    // "Water" 4, "UI" 5) and those of the "ui.layers" setting ("8=Scene;9=Effect"); -1 when
    // the name is unknown.
    static int NameToLayer(std::string_view name);
    static std::string LayerToName(int layer);
};

// The system clipboard of the headless engine: kept in the process.
class Clipboard {
  public:
    static const std::string& text() { return text_; }
    static void SetText(std::string text) { text_ = std::move(text); }

  private:
    static inline std::string text_;
};

}  // namespace engine
