// The resource steps of the update manager: adopting the package's resources, comparing the
// server's version list with the installed one, the downloads, and the completion that installs
// what arrived and enters the game.
#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assets/Assets.h"
#include "download/Downloader.h"
#include "download/HashUtility.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "update/Defaults.h"
#include "update/PatchRuntime.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using namespace update_detail;

std::int64_t CompareBatch() {
    return std::max<long long>(1, engine::BuildSettings::GetInt(update_defaults::kCompareBatchSetting,
                                                                update_defaults::kCompareBatch));
}

// The installed list. A missing one is an empty list (a fresh installation whose package carries
// no resource version); a damaged one is logged and read as empty too, so that the update fetches
// everything again instead of failing on every start. Either way the table is left empty.
std::vector<VFile> LoadInstalledList(const std::string& path, bool update) {
    auto& table = update ? Versions::updateData_ : Versions::baseData_;
    if (!Exists(path)) {
        table.clear();
        return {};
    }
    try {
        return Versions::LoadVersions(path, update);
    } catch (const std::exception& e) {
        engine::Log::Error(Failure("read the installed version list", path, e.what()));
        table.clear();
        return {};
    }
}

bool Succeeded(const Download& download) {
    return download.finished() && !download.running() && download.error.empty();
}

}  // namespace

// ---- package resources ------------------------------------------------------------------------------

engine::Routine VersionManager::RequestCopy() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    const std::int32_t local = GetVersion(_updateVerInfo, "res");
    const std::int32_t base = GetVersion(_baseVerInfo, "res");
    if (local < base) {
        newResVersion = base;
        if (!Env().initGameRes) {
            auto request = engine::Request::GetFile(fileNamePathInBasePath, tempFileNamePathInUpdatePath);
            co_await request;
            if (Stale(generation)) {
                co_return;
            }
            if (request->error().empty()) {
                step_ = Step::Coping;
            } else {
                engine::Log::Error("本地资源ver获取失败");
                step_ = Step::Version;
            }
            request->Dispose();
        } else {
            CopyOver(targetPath + std::string(Versions::Filename), tempFileNamePathInUpdatePath);
            step_ = Step::Coping;
        }
    } else {
        newResVersion = local;
        step_ = Step::Version;
    }
}

engine::Routine VersionManager::UpdateCopy(std::vector<VFile> versions, std::string basePath) {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    auto adopt = [this] {
        if (Exists(tempFileNamePathInUpdatePath)) {
            CopyOver(tempFileNamePathInUpdatePath, fileNamePathInUpdatePath);
            RemoveQuietly(tempFileNamePathInUpdatePath);
        }
    };
    if (!enableVFS) {
        hasCopy = true;
        for (std::size_t i = 1; i < versions.size(); ++i) {
            if (versions[i].updateType == UpdateType::builtIn) {
                Versions::inBasePathList[versions[i].name] = true;
            }
        }
        adopt();
        RemoveStaleLooseFiles(versions);
        // Recorded, or every start would adopt the package's list again.
        if (Env().enableHDR == 0) {
            UpdateVersionFile("res", newResVersion);
        }
        UpdateVersionFile("updateStep", 0);
        co_return;
    }
    if (!hasCopy && !versions.empty()) {
        const std::string disk = updatePath_ + versions[0].name;
        auto request = engine::Request::GetFile(basePath + versions[0].name, disk);
        while (!request->isDone()) {
            OnMessage(Text("925"));
            OnProgress(request->progress());
            co_await engine::NextFrame{};
            if (Stale(generation)) {
                co_return;
            }
        }
        request->Dispose();
        hasCopy = true;
        // The index describes the file just replaced, so that entering the game straight after
        // the copy reads bundles from the right offsets.
        Versions::LoadDisk(disk);
    }
    adopt();
    if (Env().enableHDR == 0) {
        UpdateVersionFile("res", newResVersion);
    }
    UpdateVersionFile("updateStep", 3);
}

// ---- the server's list -------------------------------------------------------------------------------

engine::Routine VersionManager::CheckListSignature(std::string name, std::string path,
                                                   std::shared_ptr<std::string> failure) {
    const bool required = engine::BuildSettings::GetInt(update_defaults::kRequireSignedListsSetting,
                                                        update_defaults::kRequireSignedLists) != 0;
    if (!PatchRuntime::VerifySignature && !required) {
        co_return;  // no key of its own configured: lists are taken as sent
    }
    const std::string url = GetDownloadURL(name + std::string(update_defaults::kSignatureSuffix));
    std::string error;
    engine::Bytes signature;
    {
        auto request = engine::Request::Get(url);
        co_await request;
        error = request->error();
        signature = request->bytes();
        request->Dispose();
    }
    if (!error.empty()) {
        if (required) {
            *failure = "its signature '" + url + "' could not be fetched: " + error;
        } else {
            engine::Log::Warning(Failure("fetch the signature", url, error + "; the list is taken unsigned"));
        }
        co_return;
    }
    if (!PatchRuntime::VerifySignature) {
        *failure = "signed lists are required but no public key is configured";
        co_return;
    }
    std::string why;
    try {
        if (!PatchRuntime::VerifySignature(name, store::ReadWholeFile(path), signature, why)) {
            *failure = why.empty() ? std::string("its signature does not match") : why;
        }
    } catch (const std::exception& e) {
        *failure = e.what();
    }
}

engine::Routine VersionManager::RequestVersions() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    OnMessage(Text("912"));
    OnProgress(0.3f);

    // A check restarted during the comparison must not queue the same files twice.
    if (Downloader* queue = downloader()) {
        queue->Clear();
    }
    const std::string url = GetDownloadURL(std::string(Versions::Filename));
    // The package's list was adopted already; what is left here must be the server's.
    RemoveQuietly(tempFileNamePathInUpdatePath);
    std::string error;
    {
        auto request = engine::Request::GetFile(url, tempFileNamePathInUpdatePath);
        co_await request;
        error = request->error();
        request->Dispose();
    }
    if (Stale(generation)) {
        co_return;
    }
    OnProgress(0.4f);

    versions_.clear();
    if (error.empty() && Exists(tempFileNamePathInUpdatePath)) {
        auto failure = std::make_shared<std::string>();
        co_await CheckListSignature(std::string(Versions::Filename), tempFileNamePathInUpdatePath, failure);
        if (Stale(generation)) {
            co_return;
        }
        if (!failure->empty()) {
            // A list that is not the publisher's is offered for retry like a failed request.
            error = Failure("verify", url, *failure);
            engine::Log::Error(error);
            RemoveQuietly(tempFileNamePathInUpdatePath);
        }
    }
    if (error.empty() && Exists(tempFileNamePathInUpdatePath)) {
        try {
            versions_ = Versions::LoadVersions(tempFileNamePathInUpdatePath, true);
        } catch (const std::exception& e) {
            // A damaged list is offered for retry like a failed request.
            error = e.what();
            RemoveQuietly(tempFileNamePathInUpdatePath);
        }
    }
    if (!error.empty() && Env().enableHDR == 0) {
        engine::Routine dialog = Versions::ShowMessage(
            Text("903"), Localization::Format("913", {error}), Text("907"), Text("905"),
            [this, generation] {
                if (!Stale(generation)) {
                    StartUpdate();
                }
            },
            [this] { Quit(); });
        co_await dialog;
        co_return;
    }

    if (versions_.empty()) {
        OnComplete();
        co_return;
    }
    OnProgress(0.5f);
    OnMessage(Text("901"));
    co_await engine::NextFrame{};
    if (Stale(generation)) {
        co_return;
    }
    co_await PrepareDownloads();
    if (Stale(generation)) {
        co_return;
    }
    OnProgress(1);
    co_await engine::NextFrame{};
    if (Stale(generation)) {
        co_return;
    }
    if (Env().enableHDR == 1) {
        OnComplete();
    } else {
        step_ = Step::Prepared;
    }
}

engine::Routine VersionManager::PrepareDownloads() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    if (versions_.empty()) {
        co_return;
    }
    if (enableVFS) {
        const std::string disk = updatePath_ + std::string(Versions::Dataname);
        if (!Exists(disk)) {
            AddDownload(versions_[0], false, false);
            co_return;
        }
        Versions::LoadDisk(disk);
    }

    // Installed records by name; a record counts as unchanged only when both its length and
    // its hash are the same.
    std::unordered_map<std::string, VFile> oldDic;
    std::unordered_map<std::string, VFile> baseDic;
    for (VFile& f : LoadInstalledList(fileNamePathInUpdatePath, true)) {
        std::string name = f.name;
        oldDic.emplace(std::move(name), std::move(f));
    }
    for (VFile& f : LoadInstalledList(fileNamePathInUpdatePath, false)) {
        if (f.updateType == UpdateType::builtIn) {
            std::string name = f.name;
            baseDic.emplace(std::move(name), std::move(f));
        }
    }
    auto same = [](const VFile& a, const VFile& b) { return a.len == b.len && a.hash == b.hash; };

    // Extra files: listed by name and size only, fetched unverified.
    {
        auto request = engine::Request::GetFile(GetDownloadURL(extraPath), extmpPath);
        co_await request;
        if (Stale(generation)) {
            co_return;
        }
        const std::string localExtra = updatePath_ + extraPath;
        const std::string requestError = request->error();
        request->Dispose();
        std::string refused;
        if (requestError.empty() && Exists(extmpPath)) {
            auto failure = std::make_shared<std::string>();
            co_await CheckListSignature(extraPath, extmpPath, failure);
            if (Stale(generation)) {
                co_return;
            }
            refused = *failure;
        }
        if (!refused.empty()) {
            // Queues nothing and is not installed; the installed list stays.
            engine::Log::Error(Failure("verify", GetDownloadURL(extraPath), refused));
            RemoveQuietly(extmpPath);
        } else if (!requestError.empty()) {
            RemoveQuietly(extmpPath);
        } else if (!Exists(localExtra) || GetExtraVersion(localExtra) < GetExtraVersion(extmpPath)) {
            std::unordered_map<std::string, std::int64_t> local;
            if (Exists(localExtra)) {
                try {
                    for (const auto& e : ExtraFiles::ReadEntries(localExtra)) {
                        local[e.name] = e.size;
                    }
                } catch (const std::exception& e) {
                    // Then every listed file counts as missing.
                    engine::Log::Warning(e.what());
                }
            }
            std::vector<ExtraFiles::Entry> listed;
            try {
                listed = ExtraFiles::ReadEntries(extmpPath);
            } catch (const std::exception& e) {
                // A malformed list queues nothing and is not installed.
                engine::Log::Error(e.what());
                RemoveQuietly(extmpPath);
            }
            for (const auto& e : listed) {
                if (auto it = local.find(e.name); it != local.end() && it->second == e.size) {
                    continue;
                }
                VFile item;
                item.name = ExtraFiles::DownloadName(Env().package, e.name, Assets::Extension);
                // Checked by length, and by CRC-32 when the list carries one.
                item.hash = e.hash;
                item.len = e.size;
                AddDownload(item, false, false);
            }
            if (Downloader* queue = downloader()) {
                for (const auto& download : queue->downloads()) {
                    download->isExtra = true;
                }
            }
        }
    }

    const std::int64_t batch = CompareBatch();
    const std::size_t count = versions_.size();
    for (std::size_t i = 1; i < count; ++i) {
        const VFile& r = versions_[i];
        // With the disk on, a file merged into it is present when its entry matches.
        bool exists = Exists(updatePath_ + r.name);
        if (!exists && enableVFS) {
            if (auto entry = Versions::disk_.GetFile(r.name)) {
                exists = same(*entry, r);
            }
        }
        auto old = oldDic.find(r.name);
        auto base = baseDic.find(r.name);
        const bool inOld = old != oldDic.end();
        const bool inBase = base != baseDic.end();
        const bool changed = !inOld || !same(old->second, r);
        switch (r.updateType) {
            case UpdateType::builtIn:
                if ((!inBase && !exists) || changed) {
                    AddDownload(r, false, false);
                }
                break;
            case UpdateType::update:
                if (changed || !exists) {
                    AddDownload(r, false, false);
                }
                break;
            case UpdateType::laterUpdate:
                if (!inOld || (inBase && (changed || (!exists && !same(base->second, r)))) ||
                    (!inBase && (changed || !exists))) {
                    if (enableVFS) {
                        // Deferred downloads run only without the disk: with it, the file is
                        // fetched now and merged like the others, or the list would name bytes
                        // the disk does not hold.
                        AddDownload(r, false, false);
                    } else {
                        Versions::MarkLaterUpdate(updatePath_, r);
                    }
                }
                break;
            default:
                break;
        }
        if (static_cast<std::int64_t>(i) % batch == 0) {
            OnProgress(static_cast<float>(i) / static_cast<float>(count) * 0.5f + 0.5f);
            co_await engine::NextFrame{};
            if (Stale(generation)) {
                co_return;
            }
        }
    }
}

// ---- downloads --------------------------------------------------------------------------------------

void VersionManager::AddDownload(const VFile& item, bool isApk, bool isDll) {
    (void)isApk;
    const std::string url = GetDownloadURL(item.name);
    const std::string savePath = updatePath_ + item.name;
    if (!isDll) {
        if (Downloader* queue = downloader()) {
            queue->AddDownload(url, item.name, savePath, item.hash, item.len);
        }
    } else if (Downloader* queue = patchDownloader()) {
        queue->AddApkDownload(url, item.name, savePath, item.hash, item.len);
    }
}

void VersionManager::StartDownload() {
    // From here on downloads replace files the installed list describes.
    MarkInstall();
    if (Downloader* queue = downloader()) {
        queue->StartDownload();
    }
    step_ = Step::Downloading;
}

void VersionManager::AdvanceDownload(const std::string& name) {
    if (Downloader* queue = downloader()) {
        queue->AdvanceDownload(name);
    }
}

void VersionManager::OnUpdate(std::int64_t progress, std::int64_t size, float speed) {
    OnMessage(
        Localization::Format("921", {Downloader::GetDisplaySize(progress), Downloader::GetDisplaySize(size),
                                     Downloader::GetDisplaySpeed(speed)}));
    OnProgress(size > 0 ? static_cast<float>(progress) / static_cast<float>(size) : 0.0f);
}

void VersionManager::OnUpdateRes(std::int64_t progress, std::int64_t size) {
    OnMessage("正在解压资源。。。");
    OnProgress(size > 0 ? static_cast<float>(progress) / static_cast<float>(size) : 0.0f);
}

// ---- completion ---------------------------------------------------------------------------------------

void VersionManager::OnComplete() {
    try {
        InstallDownloads();
    } catch (const std::exception& e) {
        engine::Log::Exception(Failure("install", "the update", e.what()) + "\n" +
                               engine::CaptureStackTrace(1));
        ShowInstallFailure(e.what());
    }
}

void VersionManager::ShowInstallFailure(const std::string& reason) {
    MessageBox::Show(Text("903"), Localization::Format("926", {reason}), Text("920"), Text("905"),
                     [this](MessageBox::EventId id) {
                         if (id == MessageBox::EventId::No) {
                             Quit();
                         } else {
                             Defer([this] { OnComplete(); });
                         }
                     });
}

std::string VersionManager::InstallMarker() const {
    return updatePath_ + std::string(update_defaults::kInstallMarker);
}

void VersionManager::MarkInstall() {
    try {
        store::File::Create(InstallMarker()).Close();
    } catch (const std::exception& e) {
        engine::Log::Warning(e.what());
    }
}

void VersionManager::RepairInterruptedInstall() {
    if (!Exists(InstallMarker())) {
        return;
    }
    engine::Log::Warning(std::string(update_defaults::kTag) +
                         " An install was cut off; the installed list is brought in line with the files.");
    if (Exists(fileNamePathInUpdatePath)) {
        VersionList list;
        try {
            list = Versions::ReadVersionList(store::ReadWholeFile(fileNamePathInUpdatePath),
                                             fileNamePathInUpdatePath);
        } catch (const std::exception& e) {
            // Read as empty by the update, which then fetches every file again.
            engine::Log::Error(
                Failure("read the installed version list", fileNamePathInUpdatePath, e.what()));
            RemoveQuietly(fileNamePathInUpdatePath);
        }
        bool changed = false;
        for (std::size_t i = 1; i < list.files.size(); ++i) {
            VFile& r = list.files[i];
            if (r.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath_, r.name)) {
                continue;  // pending: its record is the one still to fetch
            }
            const std::string path = updatePath_ + r.name;
            std::int64_t len = -1;
            std::string hash;
            if (const std::int64_t size = FileSize(path); size >= 0) {
                std::ifstream in(path, std::ios::binary);
                len = size;
                hash = res::HashUtility::GetCRC32Hash(in);
            } else if (enableVFS) {
                if (auto entry = Versions::disk_.GetFile(r.name)) {
                    len = entry->len;
                    hash = entry->hash;
                }
            }
            if (len >= 0 && (len != r.len || !res::HashUtility::VerifyCrc32Hash(hash, r.hash))) {
                r.len = len;
                r.hash = hash;
                changed = true;
            }
        }
        if (changed) {
            Versions::WriteVersionList(fileNamePathInUpdatePath, list);
        }
    }
    RemoveQuietly(InstallMarker());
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
    std::vector<VFile> newFiles;
    const bool anyQueued = queue != nullptr && !queue->downloads().empty();
    if (anyQueued) {
        for (const auto& download : queue->downloads()) {
            const bool arrived = Succeeded(*download) && Exists(download->savePath);
            if (!arrived) {
                notInstalled.insert(download->name);
                (download->isExtra ? extraMissing : listFileMissing) = true;
                continue;
            }
            if (download->isExtra) {
                // Extra files stay loose in the update directory, where the asset manager reads
                // them first: the disk keeps only what the installed list names, so a merged
                // extra file would be dropped again by the next merge.
                continue;
            }
            VFile file;
            file.name = download->name;
            file.hash = download->hash;
            file.len = download->len;
            newFiles.push_back(std::move(file));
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
    OnMessage(Text("917"));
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
    }
    RemoveQuietly(InstallMarker());
    EnterGame();
}

void VersionManager::RemoveStaleLooseFiles(const std::vector<VFile>& adopted) {
    for (std::size_t i = 1; i < adopted.size(); ++i) {
        const VFile& r = adopted[i];
        const std::string path = updatePath_ + r.name;
        const std::int64_t size = FileSize(path);
        if (size < 0) {
            continue;
        }
        bool stale = size != r.len;
        if (!stale) {
            std::ifstream in(path, std::ios::binary);
            stale = !res::HashUtility::VerifyCrc32Hash(res::HashUtility::GetCRC32Hash(in), r.hash);
        }
        if (stale) {
            // A download of an older version would shadow the package's newer file for ever.
            engine::Log::Info(std::string(update_defaults::kTag) + " Removed '" + path +
                              "': the adopted list holds another version of it.");
            RemoveQuietly(path);
        }
    }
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
    std::unordered_map<std::string, VFile> installed;
    for (VFile& f : LoadInstalledList(fileNamePathInUpdatePath, true)) {
        std::string name = f.name;
        installed.emplace(std::move(name), std::move(f));
    }
    VersionList merged;
    merged.version = server.version;
    merged.files.reserve(server.files.size());
    for (std::size_t i = 0; i < server.files.size(); ++i) {
        VFile& record = server.files[i];
        if (i > 0 && notInstalled.count(record.name) != 0) {
            if (auto it = installed.find(record.name); it != installed.end()) {
                merged.files.push_back(it->second);
            }
            continue;
        }
        merged.files.push_back(std::move(record));
    }
    Versions::WriteVersionList(fileNamePathInUpdatePath, merged);
}

void VersionManager::EnterGame() {
    if (resetAssets_.valid()) {
        StopRoutine(resetAssets_);
    }
    // Emptied first: the completion routine may start the deferred downloads on this queue.
    if (Downloader* queue = downloader()) {
        queue->Clear();
    }
    resetAssets_ = StartRoutine(ResetAssets().Named("VersionManager.ResetAssets"));
}

engine::Routine VersionManager::ResetAssets() {
    StepGuard guard(*this);
    co_await Assets::InitManifest(true);
    CheckFileList();
    LoadLanguage();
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
    }
    DestroyUpdateWindow();
    co_await engine::NextFrame{};
}

void VersionManager::CheckFileList() {
    const std::vector<VFile> installed = LoadInstalledList(fileNamePathInUpdatePath, true);
    for (std::size_t i = 1; i < installed.size(); ++i) {
        const VFile& record = installed[i];
        if (record.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath_, record.name)) {
            Versions::laterUpdateFileList[record.name] = record;
            Versions::laterUpdateStateList[record.name] = false;
        }
    }
}

}  // namespace moonport
