// Routines written in Lua: a script hands the shell an iterator table (MoveNext() and Current,
// the shape of a frame-stepped routine) and the shell runs it as one of its own routines.
#pragma once

#include "engine/core/Routine.h"
#include "lua/LuaBridge.h"

namespace moonport {

class AdditionalBridge {
  public:
    // The interface kinds scripts may implement with Lua values.
    enum class Bridged { RoutineIterator };
    static constexpr Bridged bridge[] = {Bridged::RoutineIterator};

    // Runs `iterator` step by step: each MoveNext() that returns true is followed by a wait for
    // its Current (a number: that many seconds of game time; anything else: the next frame).
    // A Lua error ends the routine with a logged error.
    static engine::Routine ToRoutine(lua::Ref iterator);
};

}  // namespace moonport
