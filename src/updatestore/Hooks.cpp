/*
 * Fills a StoreHooks with working defaults and keeps one instance for the process, which callers
 * reach through Get() and change member by member.
 */
#include "updatestore/Hooks.h"

#include <filesystem>
#include <system_error>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "updatestore/Defaults.h"

namespace moonport {

StoreHooks StoreHooks::Defaults() {
    StoreHooks hooks;
    hooks.showMessage.SetFallback([](const MessageTexts& texts, std::function<void(bool)> closed) {
        // No dialog yet: the choice that lets the update go on is taken.
        engine::Log::Info(std::string(store::defaults::kVersionsTag) + " " + texts.title + ": " +
                          texts.message + " [" + texts.okTxt + "]");
        // The answer comes before showMessage returns, so callers must have their state ready
        // first.
        if (closed) {
            closed(true);
        }
    });
    hooks.quit.SetFallback([] { engine::Application::Instance().Quit(); });
    hooks.basePath.SetFallback([] {
        std::string path = engine::Application::Instance().packagePath().string();
        if (path.empty() || (path.back() != '/' && path.back() != '\\')) {
            path.push_back('/');
        }
        return path;
    });
    hooks.enableVFS.SetFallback([] { return false; });
    hooks.initGameRes.SetFallback([] { return false; });
    hooks.freeSpace = [](const std::string& dir) -> std::int64_t {
        std::error_code ec;
        auto space = std::filesystem::space(dir.empty() ? std::string(".") : dir, ec);
        // Failure arrives as an error code, not an exception, and becomes -1, so that unknown room
        // is not mistaken for 0 free bytes.
        return ec ? -1 : static_cast<std::int64_t>(space.available);
    };
    return hooks;
}

StoreHooks& StoreHooks::Get() {
    static StoreHooks hooks = Defaults();
    return hooks;
}

void StoreHooks::Reset() {
    // Assigns into the same object, so references from Get() stay valid; storageFull becomes empty
    // again.
    Get() = Defaults();
}

}  // namespace moonport
