// Runs one lifecycle callback of a component, logging an exception instead of letting it end the
// frame: every component boundary of the frame loop goes through this.
#pragma once

#include <exception>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Log.h"

namespace engine {

template <class Fn>
void Guarded(Component* c, const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Exception(std::string("[Engine] Failed to run ") + what + " of '" + c->name() +
                       "': " + e.what() + "\n" + CaptureStackTrace(1));
    }
}

}  // namespace engine
