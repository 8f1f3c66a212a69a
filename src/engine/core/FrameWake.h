// What ends the frame loop's pacing sleep early: a signal from any thread (a transfer has
// finished, a connection attempt has its outcome) or data on a socket that the main thread reads
// once a frame. The loop then starts the next frame at once instead of sleeping over the news.
#pragma once

namespace engine::FrameWake {

// Any thread: the current (or next) pacing sleep ends now.
void Signal();
// Main thread: `fd` becoming readable ends the next pacing sleep. Asked again each frame by
// whoever reads it, so a socket that nobody reads any more does not keep waking the loop.
void WatchNextSleep(int fd);
// Main thread: `fd` is about to be closed; it is not watched any more.
void Forget(int fd);
// Main thread: sleeps up to `seconds`, less when signalled or when a watched descriptor is
// readable (0: only looks). Answers true when it ended early, that is when there was news; the
// signal is then used up. The watched descriptors are cleared.
bool Sleep(double seconds);
// Main thread: waits up to `seconds` for a signal only (the watched descriptors stay for the
// next Sleep). Answers true when one came; it is used up.
bool WaitForSignal(double seconds);

}  // namespace engine::FrameWake
