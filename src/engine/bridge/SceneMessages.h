// Messages to scene objects: the platform side (the Java side on a device, a stand-in on desktop)
// calls a method of a named scene object with one text. Any thread may post; the frame loop
// delivers the messages on the main thread at the start of the next frame, in posting order.
//
// Needs: the scene (objects found by name) and the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Implemented by components that take messages; the first component of the object that answers
// true has handled the message.
class MessageReceiver {
  public:
    virtual ~MessageReceiver() = default;
    virtual bool OnSceneMessage(std::string_view method, const std::string& text) = 0;
};

class SceneMessages {
  public:
    // Queues `method(text)` for the active object named `objectName`. Thread-safe.
    static void Post(std::string objectName, std::string method, std::string text);
    // Delivers the messages queued before this call (main thread). A message without an object
    // or a receiver is dropped with a warning; a receiver's exception is logged.
    static void DeliverPending();
    static std::size_t PendingCount();
    // Drops every queued message (FrameLoop::Reset).
    static void Clear();
};

}  // namespace engine
