// The calls the download library makes into the layers above it (localisation, the message box,
// the version records, the asset manager, quitting). The program installs the real ones.
#pragma once

#include <functional>
#include <string>
#include "engine/core/Hook.h"

namespace moonport {

// The texts of a two-button message box.
struct MessageBoxTexts {
    std::string title;
    std::string text;
    std::string okText;
    std::string noText;
};

// Process-wide and main-thread only. Each hook starts at the default named in its comment; an
// empty function is skipped (a query then gives that default's answer).
struct DownloadHooks {
    DownloadHooks() = delete;

    // The text for a localisation key (`Localization.Get`). Default: the key itself.
    static inline engine::Hook<std::string(const std::string& key)> localize{"DownloadHooks.localize"};

    // Shows the update phase's message box; `closed` runs once when either button closes it
    // (`MessageBox.Show`). Default: logs the title and text as a warning and never closes.
    static inline engine::Hook<void(const MessageBoxTexts& texts, std::function<void()> closed)>
        showMessageBox{"DownloadHooks.showMessageBox"};

    // Ends the application (`Versions.Quit`). Default: asks the engine's frame loop to quit.
    static inline engine::Hook<void()> quit{"DownloadHooks.quit"};

    // Whether a download is checked by CRC-32 as well as by length, i.e. `Versions.verifyBy` is
    // `Hash`. Default: true.
    static inline engine::Hook<bool()> verifyByHash{"DownloadHooks.verifyByHash"};

    // A download of the queue has ended, successfully or given up, with the download's name:
    // the asset manager reloads a bundle that failed to load because the file was missing
    // (`Assets.ReloadFailBundles`). Default: nothing.
    static inline engine::Hook<void(const std::string& name)> fileDownloaded{"DownloadHooks.fileDownloaded"};

    // Puts every hook back to its default.
    static void Reset();

    // The hooks, each falling back to its default when empty.
    static std::string Localize(const std::string& key);
    static void ShowMessageBox(const MessageBoxTexts& texts, std::function<void()> closed);
    static void Quit();
    static bool VerifyByHash();
    static void FileDownloaded(const std::string& name);
};

}  // namespace moonport
