// Registers the boot components with the scene-file loader, and the start-up overrides that
// the command line applies on top of a scene's configuration values.
#pragma once

#include <nlohmann/json.hpp>

namespace moonport {

// "GameInit" (with its configuration fields and server types).
void RegisterBootComponents();

// Field values applied to the entry component's configuration after the scene's own (the
// program's --set options).
nlohmann::json& BootOverrides();

}  // namespace moonport
