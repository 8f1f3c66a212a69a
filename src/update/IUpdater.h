// Listener of the update phase: the update window (or a terminal front end) receives the status
// messages, the progress and the version line through it.
#pragma once

#include <string>

namespace moonport {

class IUpdater {
  public:
    virtual ~IUpdater() = default;
    virtual void OnStart() = 0;
    virtual void OnMessage(const std::string& msg) = 0;
    virtual void OnProgress(float progress) = 0;
    virtual void OnVersion(const std::string& ver) = 0;
    virtual void OnClear() = 0;
};

}  // namespace moonport
