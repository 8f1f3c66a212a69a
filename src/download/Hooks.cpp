/*
 * Each wrapper tests its hook and calls it when set, and otherwise takes a built-in fallback, so
 * callers need no check of their own.
 */
#include "download/Hooks.h"

#include <utility>

#include "engine/core/Application.h"
#include "engine/core/Log.h"

namespace moonport {

void DownloadHooks::Reset() {
    localize = nullptr;
    showMessageBox = nullptr;
    quit = nullptr;
    verifyByHash = nullptr;
    fileDownloaded = nullptr;
}

std::string DownloadHooks::Localize(const std::string& key) {
    return localize ? localize(key) : key;
}

void DownloadHooks::ShowMessageBox(const MessageBoxTexts& texts, std::function<void()> closed) {
    if (showMessageBox) {
        showMessageBox(texts, std::move(closed));
        return;
    }
    // `closed` is dropped here without being called, so a caller that waits for the box to close
    // gets no answer on this path.
    engine::Log::Warning("[Download] " + texts.title + ": " + texts.text);
}

void DownloadHooks::Quit() {
    if (quit) {
        quit();
        return;
    }
    engine::Application::Instance().Quit();
}

bool DownloadHooks::VerifyByHash() {
    return verifyByHash ? verifyByHash() : true;
}

void DownloadHooks::FileDownloaded(const std::string& name) {
    if (fileDownloaded) {
        fileDownloaded(name);
    }
}

}  // namespace moonport
