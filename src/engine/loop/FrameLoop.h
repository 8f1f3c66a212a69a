// The frame driver: runs one frame over the scene objects and every engine service, in the order
// written at the top of engine/core/Application.h, and paces frames to the target frame rate.
#pragma once

#include <functional>

namespace engine::FrameLoop {

// Runs one frame.
void RunFrame();
// Runs frames until Application::Quit() or until maxFrames have run (negative: no bound). Between
// frames it waits for the target frame rate, or less when news for the next frame comes first
// (a finished transfer, data on the game-server socket: engine/core/FrameWake.h). Returns the
// number of frames run.
long long Run(long long maxFrames = -1);
// Deterministic frames (moonport run --fixed-step): `settle` is called before every delivery of
// requests within a frame (it waits for the HTTP transfers in flight), and the routines whose
// requests finished go on for a fixed number of rounds instead of within a wall-clock budget, so
// what a frame sees does not depend on the machine's speed or load. Empty: the real-time
// behaviour again.
void SetRequestSettle(std::function<void()> settle);
// Back to a fresh state: the application's (scenes, routines, time, input) and the services'
// (running loads, loaded bundles, built-in scenes, pointer events, tweens, the immediate-mode
// layer, the input script, render pipeline, queued scene messages, mixer). Tests call this
// between cases; engine services re-register on next use.
void Reset();

}  // namespace engine::FrameLoop
