// What the Utility files share: the check that a scene object argument is there.
#pragma once

#include <stdexcept>
#include <string>

#include "engine/core/GameObject.h"

namespace moonport::utility_detail {

// The object, or std::invalid_argument naming the operation when it is missing.
inline engine::GameObject& Need(engine::GameObject* obj, const char* what) {
    if (obj == nullptr) {
        throw std::invalid_argument(std::string(what) + ": the object is missing");
    }
    return *obj;
}

}  // namespace moonport::utility_detail
