/*
 * Exposes the Bugly crash reporting manager to scripts: its setup, user and device ids, log lines
 * and exceptions reported by hand. Scripts reach the shared object through `Instance` and call its
 * methods from there, since no way to construct one is bound.
 */
#include <memory>
#include <string>

#include "lua/bind/Binding.h"
#include "platform/BuglyManager.h"

namespace moonport {

// C++ default arguments are not visible through a lambda, so each accepted argument count of
// `Init` has its own form. With four arguments, debugMode and delay are left to
// BuglyManager::Init; with five, only delay is; with six, the script sets everything.
const lua::bind::ClassInfo& WrapBuglyManager() {
    using D = lua::bind::Def<BuglyManager>;
    using B = BuglyManager;
    static const lua::bind::ClassInfo info = D::Class(
        "BuglyManager",
        {
            D::StaticReadOnly("Instance", [] { return BuglyManager::Shared(); }),
            D::ReadOnly("IsInitialized", [](B& b) { return b.IsInitialized(); }),
            D::Method(
                "Init",
                [](B& b, const std::string& channel, bool anrTrace, bool anrMainStack,
                   const std::string& appId) { b.Init(channel, anrTrace, anrMainStack, appId); },
                [](B& b, const std::string& channel, bool anrTrace, bool anrMainStack,
                   const std::string& appId,
                   bool debugMode) { b.Init(channel, anrTrace, anrMainStack, appId, debugMode); },
                [](B& b, const std::string& channel, bool anrTrace, bool anrMainStack,
                   const std::string& appId, bool debugMode,
                   int delay) { b.Init(channel, anrTrace, anrMainStack, appId, debugMode, delay); }),
            D::Method("TestJavaCrash", [](B& b) { b.TestJavaCrash(); }),
            D::Method("SetUserId", [](B& b, const std::string& id) { b.SetUserId(id); }),
            D::Method("SetDeviceId", [](B& b, const std::string& id) { b.SetDeviceId(id); }),
            D::Method(
                "SetAllThreadStackEnable",
                [](B& b, bool crash, bool anr) { b.SetAllThreadStackEnable(crash, anr); },
                [](B& b, const std::string& key, const std::string& value) {
                    // Both forms of SetAllThreadStackEnable take two arguments, so the count
                    // cannot tell them apart and the types decide: two booleans select the first
                    // form, two strings this one.
                    b.SetAllThreadStackEnable(key, value);
                }),
            D::Method("SetIsDevelopmentDevice", [](B& b) { b.SetIsDevelopmentDevice(); }),
            D::Method("SetbuglylogCache", [](B& b) { b.SetbuglylogCache(); }),
            D::Method("Buglylog", [](B& b, int type, const std::string& tag,
                                     const std::string& log) { b.Buglylog(type, tag, log); }),
            D::Method("PostException", [](B& b, const std::string& type, const std::string& msg,
                                          const std::string& stack) { b.PostException(type, msg, stack); }),
        });
    return info;
}

}  // namespace moonport
