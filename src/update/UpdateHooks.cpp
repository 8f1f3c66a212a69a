/*
 * Fills the callback slots of the version store, the downloads and the asset manager with lambdas,
 * so that calls flow from those parts to the dialogs and the update manager. A player's answer
 * travels back through the `closed` callback that came with the request. The lambdas keep nothing
 * else between calls: the manager is looked up afresh each time.
 */
#include "update/UpdateHooks.h"

#include "assets/Assets.h"
#include "download/Hooks.h"
#include "engine/core/Application.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "update/VersionManager.h"
#include "updatestore/Hooks.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport {

void ConnectUpdateHooks() {
    StoreHooks& store = StoreHooks::Get();
    store.showMessage = [](const MessageTexts& texts, std::function<void(bool isOk)> closed) {
        auto box = MessageBox::Show(texts.title, texts.message, texts.okTxt, texts.noTxt,
                                    [closed](MessageBox::EventId id) {
                                        if (closed) {
                                            // Any event other than Ok counts as a refusal.
                                            closed(id == MessageBox::EventId::Ok);
                                        }
                                    });
        // A box made without its layout can never be answered; the waiting step takes it as
        // declined, as a routine waiting on the box itself would.
        if (!box->gameObject.alive() && box->visible_ && closed) {
            // Cleared before answering, so that the box cannot call `closed` a second time.
            box->onComplete = nullptr;
            closed(false);
        }
    };
    store.quit = [] { engine::Application::Instance().Quit(); };

    DownloadHooks::localize = [](const std::string& key) { return Localization::Get(key); };
    DownloadHooks::showMessageBox = [](const MessageBoxTexts& texts, std::function<void()> closed) {
        // Which button was pressed is not passed on: Ok and the other one end in the same `closed`
        // call.
        MessageBox::Show(texts.title, texts.text, texts.okText, texts.noText, [closed](MessageBox::EventId) {
            if (closed) {
                closed();
            }
        });
    };
    DownloadHooks::quit = [] { Versions::Quit(); };
    DownloadHooks::verifyByHash = [] { return Versions::verifyBy == VerifyBy::Hash; };
    DownloadHooks::fileDownloaded = [](const std::string& name) { Assets::ReloadFailBundles(name); };

    InstalledCheck::dropped = [] {
        // Without a live manager the report is dropped here, not kept for later.
        if (VersionManager* manager = VersionManager::Instance()) {
            manager->OnInstalledFilesDropped();
        }
    };
    Assets::advanceDownload = [](const std::string& bundleName) {
        if (VersionManager* manager = VersionManager::Instance()) {
            manager->AdvanceDownload(bundleName);
        }
    };
}

}  // namespace moonport
