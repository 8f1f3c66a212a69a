// The completion of a resource update: what arrived is merged into the disk, the server's list
// installed (keeping the records of what did not arrive), the version recorded, and the game
// entered.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assets/Assets.h"
#include "download/Downloader.h"
#include "engine/core/Log.h"
#include "lua/LuaManager.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "update/Defaults.h"
#include "update/InstalledFiles.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using namespace update_detail;

// Puts `from` in place of `to` in one step; raises naming both when that fails.
void RenameOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) {
        throw std::runtime_error(Failure("put in place", from, "as '" + to + "': " + ec.message()));
    }
}

// Finished downloads let go of in one frame (about 2 ms of freeing).
constexpr std::size_t kReleasedPerFrame = 10000;
// After placing this many files in a frame, the install of the lists waits for the next one.
constexpr std::size_t kPlacedBeforeOwnFrame = 1000;

bool Succeeded(const Download& download) {
    return download.finished() && !download.running() && download.error.empty();
}

}  // namespace

// ---- completion ---------------------------------------------------------------------------------------

void VersionManager::OnComplete() {
    if (installing_.valid() && !installing_.isDone()) {
        return;  // one completion at a time
    }
    installing_ = StartRoutine(Install().Named("VersionManager.Install"));
}

engine::Routine VersionManager::Install() {
    try {
        Downloader* queue = downloader();
        // When the whole list arrived (or the update keeps what did), the files go in place here,
        // each in one step, a frame's share at a time; InstallDownloads then finds them placed.
        std::vector<std::shared_ptr<Download>> toPlace;
        bool listFileMissing = false;
        if (queue != nullptr) {
            for (const auto& download : queue->downloads()) {
                const bool placed = download->placed;
                if (!Succeeded(*download) || (!download->arrived() && !placed)) {
                    listFileMissing = listFileMissing || !download->isExtra;
                } else if (!placed) {
                    toPlace.push_back(download);
                }
            }
        }
        if (!listFileMissing || Env().enableHDR != 0) {
            FrameSlice slice;
            for (const auto& download : toPlace) {
                RenameOver(download->savePath, updatePath_ + download->name);
                download->placed = true;
                if (slice.Spent()) {
                    // The completion goes on to its end even if a newer check starts meanwhile,
                    // as it did in one frame: half an update is never left in place.
                    co_await engine::NextFrame{};
                    slice.Restart();
                }
            }
            if (toPlace.size() >= kPlacedBeforeOwnFrame) {
                co_await engine::NextFrame{};  // the install has a frame of its own
            }
        }
        InstallDownloads();
    } catch (const std::exception& e) {
        engine::Log::Exception(Failure("install", "the update", e.what()) + "\n" +
                               engine::CaptureStackTrace(1));
        ShowInstallFailure(e.what());
    }
}

void VersionManager::ShowInstallFailure(const std::string& reason) {
    MessageBox::Show(Text("903"), Format("926", {reason}), Text("920"), Text("905"),
                     [this](MessageBox::EventId id) {
                         if (id == MessageBox::EventId::No) {
                             Quit();
                         } else {
                             Defer([this] { OnComplete(); });
                         }
                     });
}

std::int64_t VersionManager::FreeSpace(const std::string& dir) {
    const auto& provider = StoreHooks::Get().freeSpace;
    return provider ? provider(dir) : -1;
}

std::int64_t VersionManager::SpaceNeeded(std::int64_t size) const {
    std::int64_t needed = std::max<std::int64_t>(size, 0);
    if (enableVFS) {
        // The merge writes the new disk beside the old one before it replaces it.
        const std::int64_t disk = FileSize(updatePath_ + std::string(Versions::Dataname));
        needed += std::max<std::int64_t>(disk, 0) + std::max<std::int64_t>(size, 0);
    }
    return needed;
}

void VersionManager::InstallDownloads() {
    const bool hdr = Env().enableHDR != 0;
    Downloader* queue = downloader();
    const std::int32_t serverRes = GetVersion(_serverVerInfo, "res");
    // The version the installed files are at when something of this update did not arrive: the
    // one this update started from (the package's after a copy).
    const std::int32_t reached =
        newResVersion < serverRes ? newResVersion : GetVersion(_updateVerInfo, "res");

    // What the queue did not bring: downloads given up after their attempts, and downloads that
    // never ran. Neither is merged nor listed as installed.
    std::unordered_set<std::string> notInstalled;
    bool listFileMissing = false;
    bool extraMissing = false;
    std::string firstError;
    std::vector<VFile> newFiles;
    std::vector<Download*> arrived;  // waiting beside the installed files (StagedPath)
    const bool anyQueued = queue != nullptr && !queue->downloads().empty();
    if (anyQueued) {
        newFiles.reserve(queue->downloads().size());
        arrived.reserve(queue->downloads().size());
        for (const auto& download : queue->downloads()) {
            // A file already put in place by an earlier attempt of this completion (one that a
            // full storage cut off, retried) has arrived too. Arrival is what the download
            // recorded: no look at the file system per file.
            const bool placed = download->placed;
            if (!Succeeded(*download) || (!download->arrived() && !placed)) {
                notInstalled.insert(download->name);
                (download->isExtra ? extraMissing : listFileMissing) = true;
                if (firstError.empty()) {
                    firstError = "'" + download->name + "': " +
                                 (download->error.empty() ? std::string("not downloaded") : download->error);
                }
                continue;
            }
            arrived.push_back(download.get());
            if (download->isExtra) {
                // Extra files stay loose in the update directory, where the asset manager reads
                // them first: the disk keeps only what the installed list names, so a merged
                // extra file would be dropped again by the next merge.
                continue;
            }
            if (enableVFS) {
                // Merged into the disk below.
                VFile file;
                file.name = download->name;
                file.hash = download->hash;
                file.len = download->len;
                newFiles.push_back(std::move(file));
            }
        }
    }
    if (listFileMissing && !hdr) {
        // Never a mix of two versions: nothing of this update goes in place. What arrived waits
        // as the downloads' resume files, so the next start takes it up without fetching it
        // again, and the game runs on the installed version, every file of it as listed.
        for (const Download* download : arrived) {
            RenameOver(download->savePath, download->tempPath());
        }
        RemoveQuietly(tempFileNamePathInUpdatePath);
        RemoveQuietly(updatePath_ + "version.tmp");
        if (!extmpPath.empty()) {
            RemoveQuietly(extmpPath);
        }
        OnProgress(1);
        OnMessage(Format("929", {firstError}));
        engine::Log::Warning(
            std::string(update_defaults::kTag) + " The update to resource version " +
            std::to_string(serverRes) + " did not finish: " + std::to_string(notInstalled.size()) + " of " +
            std::to_string(queue->downloads().size()) + " files could not be downloaded (" + firstError +
            "). The game runs on resource version " + std::to_string(GetVersion(_updateVerInfo, "res")) +
            " as installed; the next start resumes the update.");
        installed::Unmark(updatePath_);
        EnterGame();
        return;
    }
    // Every file of the list arrived: in place now, each in one step.
    for (Download* download : arrived) {
        if (!download->placed) {
            RenameOver(download->savePath, updatePath_ + download->name);
            download->placed = true;
        }
    }
    if (anyQueued && !notInstalled.empty()) {
        engine::Log::Warning(std::string(update_defaults::kTag) + " " + std::to_string(notInstalled.size()) +
                             " of " + std::to_string(queue->downloads().size()) +
                             " files were not downloaded; their installed copies stay.");
    }

    if (anyQueued && enableVFS) {
        const std::string disk = updatePath_ + std::string(Versions::Dataname);
        const bool wholeDisk = queue->downloads().front()->name == Versions::Dataname;
        if (Exists(disk)) {
            if (!wholeDisk && !newFiles.empty()) {
                Versions::UpdateDisk(disk, newFiles);
            }
        }
        Versions::LoadDisk(disk);
        if (wholeDisk && notInstalled.count(std::string(Versions::Dataname)) == 0) {
            // Loose copies beside a new disk (the start-up's copy of the package's manifest, for
            // one) are older than it and would hide its entries.
            for (const VFile& entry : Versions::disk_.files()) {
                RemoveQuietly(updatePath_ + entry.name);
            }
        }
    }

    // Files dropped as damaged in this run are read again now that they are installed anew.
    for (const Download* download : arrived) {
        if (!download->isExtra) {
            InstalledCheck::Reinstate(download->name);
        }
    }
    if (Exists(tempFileNamePathInUpdatePath)) {
        if (!hdr) {
            InstallVersionList(notInstalled);
        }
        RemoveQuietly(tempFileNamePathInUpdatePath);
    }
    RemoveQuietly(updatePath_ + "version.tmp");
    if (!extmpPath.empty() && Exists(extmpPath)) {
        // With a missing extra file the older list stays, so the next update queues it again.
        if (!hdr && !extraMissing) {
            CopyOver(extmpPath, updatePath_ + extraPath);
        }
        RemoveQuietly(extmpPath);
    }

    newResVersion = serverRes;
    OnProgress(1);
    OnMessage(hdr || !extraMissing ? Text("917") : Format("929", {firstError}));
    // An extra file that did not arrive holds the version back too, or no later start would
    // compare the lists again and fetch it.
    if (hdr || (!listFileMissing && !extraMissing)) {
        UpdateVersionFile("res", newResVersion);
    } else {
        // The next start finds the resources behind the server and compares the lists again,
        // fetching only what is still missing.
        engine::Log::Warning(std::string(update_defaults::kTag) + " The resource version stays at " +
                             std::to_string(reached) + " until every file of version " +
                             std::to_string(serverRes) + " is installed.");
        UpdateVersionFile("res", reached);
    }
    if (!Env().enableVFS) {
        UpdateVersionFile("updateStep", 1);
    } else if (!listFileMissing && GetVersion(_updateVerInfo, "updateStep") < 1) {
        // The lists were compared because installed files were dropped (damaged): the disk holds
        // every file again, and the next start needs no comparison.
        UpdateVersionFile("updateStep", 3);
    }
    installed::Unmark(updatePath_);
    EnterGame();
}

void VersionManager::InstallVersionList(const std::unordered_set<std::string>& notInstalled) {
    if (notInstalled.empty()) {
        CopyOver(tempFileNamePathInUpdatePath, fileNamePathInUpdatePath);
        return;
    }
    VersionList server = Versions::ReadVersionList(store::ReadWholeFile(tempFileNamePathInUpdatePath),
                                                   tempFileNamePathInUpdatePath);
    if (server.files.empty() || notInstalled.count(server.files.front().name) != 0) {
        // The disk itself did not arrive: the installed list still describes what is installed.
        return;
    }
    std::unordered_map<std::string, VFile> current;
    for (VFile& f : installed::LoadList(fileNamePathInUpdatePath, true)) {
        std::string name = f.name;
        current.emplace(std::move(name), std::move(f));
    }
    VersionList merged;
    merged.version = server.version;
    merged.files.reserve(server.files.size());
    for (std::size_t i = 0; i < server.files.size(); ++i) {
        VFile& record = server.files[i];
        if (i > 0 && notInstalled.count(record.name) != 0) {
            if (auto it = current.find(record.name); it != current.end()) {
                merged.files.push_back(it->second);
            }
            continue;
        }
        merged.files.push_back(std::move(record));
    }
    Versions::WriteVersionList(fileNamePathInUpdatePath, merged);
}

void VersionManager::EnterGame() {
    if (updatePhaseOver_) {
        // A check run again while the game runs (to fetch files found damaged): what it fetched
        // is installed, and the game goes on as it is; nothing is reloaded under it.
        ClearQueue();
        return;
    }
    if (resetAssets_.valid()) {
        StopRoutine(resetAssets_);
    }
    // Emptied first: the completion routine may start the deferred downloads on this queue.
    ClearQueue();
    resetAssets_ = StartRoutine(ResetAssets().Named("VersionManager.ResetAssets"));
}

void VersionManager::ClearQueue() {
    Downloader* queue = downloader();
    if (queue == nullptr) {
        return;
    }
    std::vector<std::shared_ptr<Download>> cleared = queue->Clear();
    if (cleared.size() > kReleasedPerFrame) {
        StartRoutine(Release(std::move(cleared)).Named("VersionManager.Release"));
    }
}

engine::Routine VersionManager::Release(std::vector<std::shared_ptr<Download>> downloads) {
    // Freeing tens of thousands of finished downloads at once takes longer than a frame.
    while (!downloads.empty()) {
        const std::size_t keep =
            downloads.size() > kReleasedPerFrame ? downloads.size() - kReleasedPerFrame : 0;
        downloads.erase(downloads.begin() + static_cast<std::ptrdiff_t>(keep), downloads.end());
        if (!downloads.empty()) {
            co_await engine::NextFrame{};
        }
    }
}

engine::Routine VersionManager::ResetAssets() {
    StepGuard guard(*this);
    co_await Assets::InitManifest(true);
    CheckFileList();
    LoadLanguage();
    CheckScriptBundles();
    if (std::string dropped = TakeDroppedText(); !dropped.empty()) {
        // The game does not start on damaged files: the check runs again and fetches them.
        engine::Routine dialog = Versions::ShowMessage(
            Text("903"), Format("928", {dropped}), Text("920"), Text("905"),
            [this] {
                step_ = Step::Server;
                StartUpdate();
            },
            [this] { Quit(); });
        co_await dialog;
        co_return;
    }
    if (startGamePhase) {
        try {
            startGamePhase();
        } catch (const std::exception& e) {
            engine::Log::Exception(Failure("start", "the game phase", e.what()) + "\n" +
                                   engine::CaptureStackTrace(1));
        }
    }
    if (Env().enableHDR == 0) {
        engine::Log::Info("更新完成，销毁updatewindow");
        engine::Log::English(engine::LogLevel::Info, "The update is complete; the update window goes.");
    }
    DestroyUpdateWindow();
    co_await engine::NextFrame{};
}

void VersionManager::CheckScriptBundles() {
    if (!Env().loadLuaFromAssetBundle || Env().loadAssetBundleFromCDN || !LuaManager::bundleSource.preload) {
        return;
    }
    for (const std::string& name : LuaManager::ScriptBundleNames()) {
        if (!InstalledCheck::Record(updatePath_, name)) {
            continue;  // the package's: not checked
        }
        try {
            // Kept for the game's start, which then reads it without loading it again.
            LuaManager::bundleSource.preload(name);
        } catch (const std::exception&) {
            // Reported by the game's start; a damaged bundle has been dropped already.
        }
    }
}

void VersionManager::CheckFileList() {
    const std::vector<VFile> list = installed::LoadList(fileNamePathInUpdatePath, true);
    for (std::size_t i = 1; i < list.size(); ++i) {
        const VFile& record = list[i];
        if (record.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath_, record.name)) {
            Versions::laterUpdateFileList[record.name] = record;
            Versions::laterUpdateStateList[record.name] = false;
        }
    }
}

}  // namespace moonport
