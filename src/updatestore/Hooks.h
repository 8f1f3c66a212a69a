// The update store's seams to parts that come later or live elsewhere: the confirmation dialog,
// ending the application, the asset manager's package directory and the configuration flags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include "engine/core/Hook.h"

namespace moonport {

struct MessageTexts {
    std::string title;
    std::string message;
    std::string okTxt;
    std::string noTxt;
};

struct StoreHooks {
    // Shows a dialog with two buttons and calls `closed` once, on this or a later frame, with
    // whether OK was chosen. Default: logs the texts and answers OK at once.
    engine::Hook<void(const MessageTexts& texts, std::function<void(bool isOk)> closed)> showMessage{
        "StoreHooks.showMessage"};
    // Default: asks the engine to end the application.
    engine::Hook<void()> quit{"StoreHooks.quit"};
    // The package directory, ending with a separator. Default: the application's package path.
    engine::Hook<std::string()> basePath{"StoreHooks.basePath"};
    // Whether resources are read from the virtual disk. Default: false.
    engine::Hook<bool()> enableVFS{"StoreHooks.enableVFS"};
    // Whether the first-start packs are in use. Default: false.
    engine::Hook<bool()> initGameRes{"StoreHooks.initGameRes"};
    // Seams with a real default rather than hooks between libraries (tests replace them):
    // bytes free for new files in the directory `dir`, or -1 when unknown (default: what the
    // file system reports).
    std::function<std::int64_t(const std::string& dir)> freeSpace;
    // Whether a write to `path` finds the storage full, as if it had no room left (tests of a
    // full storage). Default: empty, the file system decides.
    std::function<bool(const std::string& path)> storageFull;

    // The process-wide hooks; callers replace members to connect the real parts.
    static StoreHooks& Get();
    static StoreHooks Defaults();
    // Back to the defaults (tests).
    static void Reset();
};

}  // namespace moonport
