// The deferred downloads that run in game, and the reaction to network changes during the update
// phase.
#include <string>
#include <unordered_map>

#include "download/Downloader.h"
#include "ui/MessageBox.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

// ---- deferred downloads -------------------------------------------------------------------------

void VersionManager::StartLaterUpdateDownload(std::int32_t updateType, const std::string& fileName) {
    (void)updateType;
    if (!Env().checkVersion || Env().enableVFS) {
        return;
    }
    CheckUpdateStep();
    if (!fileName.empty()) {
        auto selected = Versions::laterSelectUpdateStateList.find(fileName);
        if (selected != Versions::laterSelectUpdateStateList.end() && selected->second) {
            return;
        }
    }
    if (Env().enableHDR == 1) {
        return;
    }
    for (const auto& entry : Versions::laterUpdateFileList) {
        AddDownload(entry.second, false, false);
    }
    Downloader* queue = downloader();
    if (queue == nullptr || queue->downloads().empty()) {
        return;
    }
    queue->onFinished = [this] { Defer([this] { OnCompleteLaterUpdate(); }); };
    queue->onUpdate = [this](std::int64_t position, std::int64_t size, float speed) {
        OnLaterUpdate(position, size, speed);
    };
    queue->StartDownload();
}

void VersionManager::CheckUpdateStep() {
    auto allDone = [](const std::unordered_map<std::string, bool>& states) {
        for (const auto& entry : states) {
            if (!entry.second) {
                return false;
            }
        }
        return true;
    };
    if (allDone(Versions::laterUpdateStateList)) {
        UpdateVersionFile("updateStep", 2);
    }
    if (allDone(Versions::laterSelectUpdateStateList)) {
        UpdateVersionFile("updateStep", 3);
    }
}

void VersionManager::OnLaterUpdate(std::int64_t position, std::int64_t size, float speed) {
    Notify({std::string("GAME_LaterUpdate_Progress"), position, size, static_cast<double>(speed)});
}

void VersionManager::OnCompleteLaterUpdate() {
    if (Downloader* queue = downloader()) {
        for (const auto& download : queue->downloads()) {
            if (auto it = Versions::laterUpdateStateList.find(download->name);
                it != Versions::laterUpdateStateList.end()) {
                it->second = true;
            }
            // The pending mark goes only with a verified install, so a file given up is fetched
            // again at a later start.
            if (download->error.empty() && !download->running() && Exists(download->savePath)) {
                Versions::ClearLaterUpdateMarker(updatePath_, download->name);
            }
            if (auto it = Versions::laterSelectUpdateStateList.find(download->name);
                it != Versions::laterSelectUpdateStateList.end()) {
                it->second = true;
            }
        }
    }
    CheckUpdateStep();
    if (Downloader* queue = downloader()) {
        queue->Clear();
    }
    Notify({std::string("GAME_LaterUpdate_Complete")});
}

// ---- reachability -------------------------------------------------------------------------------

void VersionManager::OnReachablityChanged(int reachability) {
    if (updatePhaseOver_) {
        // In game nothing of the update phase is left to pause or check again; a script's call
        // must not restart the whole check behind the game.
        return;
    }
    _reachabilityChanged = true;
    Downloader* queue = downloader();
    if (step_ == Step::Downloading && queue != nullptr) {
        queue->Stop();
    }
    if (reachability != 0) {
        // The dialogs go first: a restarted check may show its own at once.
        MessageBox::CloseAll();
        if (step_ == Step::Downloading) {
            if (queue != nullptr) {
                queue->Restart();
            }
        } else {
            StartUpdate();
        }
        _reachabilityChanged = false;
        return;
    }
    ShowNetworkDialog();
}

void VersionManager::ShowNetworkDialog() {
    MessageBox::Show(Text("903"), Text("919"), Text("920"), Text("905"), [this](MessageBox::EventId id) {
        if (id == MessageBox::EventId::No) {
            Quit();
        } else if (step_ == Step::Downloading) {
            if (Downloader* queue = downloader()) {
                queue->Restart();
            }
        } else {
            // The dialogs of the check being replaced would otherwise stay on screen.
            MessageBox::CloseAll();
            StartUpdate();
        }
        _reachabilityChanged = false;
    });
}

}  // namespace moonport
