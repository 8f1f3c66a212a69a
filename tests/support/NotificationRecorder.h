// A script host for tests that records the notifications sent to the scripts and ignores the
// other calls; needs only the engine's script-host interface.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/ScriptHost.h"

namespace moonport::test {

class NotificationRecorder : public engine::ScriptHost {
  public:
    bool IsLoaded() const override { return true; }
    void CallFunction(std::string_view, const engine::ScriptArgs&) override {}
    void DispatchNotify(const engine::ScriptArgs& args) override { notifications.push_back(args); }
    void RunSnippet(std::string_view, std::string_view) override {}

    // How many notifications named `event` (their first argument) arrived.
    int Count(const std::string& event) const {
        int n = 0;
        for (const auto& args : notifications) {
            if (!args.empty() && std::get_if<std::string>(&args.front()) != nullptr &&
                std::get<std::string>(args.front()) == event) {
                ++n;
            }
        }
        return n;
    }

    std::vector<engine::ScriptArgs> notifications;
};

}  // namespace moonport::test
