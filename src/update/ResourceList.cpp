// The server's version list: fetched, checked, compared record by record with the installed one
// to queue what changed (and the extra files), then the downloads with their progress.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include "assets/Assets.h"
#include "download/Downloader.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "ui/Localization.h"
#include "update/Defaults.h"
#include "update/InstalledFiles.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using namespace update_detail;

std::int64_t CompareBatch() {
    return std::max<long long>(1, engine::BuildSettings::GetInt(update_defaults::kCompareBatchSetting,
                                                                update_defaults::kCompareBatch));
}

}  // namespace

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
    auto fetched = std::make_shared<ControlFetch>();
    co_await FetchControlFile(url, tempFileNamePathInUpdatePath, fetched);
    if (fetched->stale) {
        co_return;
    }
    std::string error = fetched->error;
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
    if (error.empty() && !versions_.empty() && Env().enableHDR == 0) {
        // The list names its own resource version. One that is not the version "version"
        // announced (an edge of the content server that lags behind) would be installed under
        // the wrong version, and the release it stands for never fetched.
        const std::int32_t listed = Versions::LoadVersion(tempFileNamePathInUpdatePath);
        const std::int32_t announced = GetVersion(_serverVerInfo, "res");
        if (listed != announced) {
            error = Failure("adopt", url,
                            "it is the list of resource version " + std::to_string(listed) +
                                ", but \"version\" announced " + std::to_string(announced));
            engine::Log::Error(error);
            versions_.clear();
            Versions::updateData_.clear();
            RemoveQuietly(tempFileNamePathInUpdatePath);
            // Either file may be the one behind: the retry reads both again.
            step_ = Step::Server;
        }
    }
    if (!error.empty() && Env().enableHDR == 0) {
        engine::Routine dialog = OfferRetry(Format("913", {error}), generation);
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
            QueueForUpdate(versions_[0]);
            co_return;
        }
        Versions::LoadDisk(disk);
    }

    // Installed records by name; a record counts as unchanged only when both its length and
    // its hash are the same.
    // A long list is taken in over several frames.
    FrameSlice slice;
    std::unordered_map<std::string, VFile> oldDic;
    std::unordered_map<std::string, VFile> baseDic;
    for (int installedList = 1; installedList >= 0; --installedList) {
        std::vector<VFile> list = installed::LoadList(fileNamePathInUpdatePath, installedList == 1);
        auto& dic = installedList == 1 ? oldDic : baseDic;
        dic.reserve(list.size());
        for (VFile& f : list) {
            if (installedList == 1 || f.updateType == UpdateType::builtIn) {
                std::string name = f.name;
                dic.emplace(std::move(name), std::move(f));
            }
            if (slice.Spent()) {
                co_await engine::NextFrame{};
                if (Stale(generation)) {
                    co_return;
                }
                slice.Restart();
            }
        }
    }
    auto same = [](const VFile& a, const VFile& b) { return a.len == b.len && a.hash == b.hash; };

    co_await PrepareExtraFiles();
    if (Stale(generation)) {
        co_return;
    }
    slice.Restart();

    const std::int64_t batch = CompareBatch();
    const std::size_t count = versions_.size();
    for (std::size_t i = 1; i < count; ++i) {
        const VFile& r = versions_[i];
        // With the disk on, a file merged into it is present when its entry matches.
        bool exists = Exists(updatePath_ + r.name);
        if (!exists && enableVFS) {
            exists = Versions::disk_.Holds(r.name, r.len, r.hash);
        }
        auto old = oldDic.find(r.name);
        auto base = baseDic.find(r.name);
        const bool inOld = old != oldDic.end();
        const bool inBase = base != baseDic.end();
        const bool changed = !inOld || !same(old->second, r);
        switch (r.updateType) {
            case UpdateType::builtIn:
                if ((!inBase && !exists) || changed) {
                    QueueForUpdate(r);
                }
                break;
            case UpdateType::update:
                if (changed || !exists) {
                    QueueForUpdate(r);
                }
                break;
            case UpdateType::laterUpdate:
                if (!inOld || (inBase && (changed || (!exists && !same(base->second, r)))) ||
                    (!inBase && (changed || !exists))) {
                    if (enableVFS) {
                        // Deferred downloads run only without the disk: with it, the file is
                        // fetched now and merged like the others, or the list would name bytes
                        // the disk does not hold.
                        QueueForUpdate(r);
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
            slice.Restart();
        } else if (slice.Spent()) {
            // A batch that takes longer than a frame's share goes on in the next frame.
            co_await engine::NextFrame{};
            if (Stale(generation)) {
                co_return;
            }
            slice.Restart();
        }
    }
}

engine::Routine VersionManager::FetchExtraCrcs(std::int32_t version, std::shared_ptr<ExtraCrcs> out) {
    const std::string name = ExtraFiles::CrcPath(Env().package);
    const std::string url = GetDownloadURL(name);
    const std::string path = updatePath_ + name + ".tmp";
    auto fetched = std::make_shared<ControlFetch>();
    co_await FetchControlFile(url, path, fetched);
    if (fetched->stale) {
        out->stale = true;
        co_return;
    }
    const std::uint64_t generation = checkGeneration_;
    if (!fetched->error.empty() || !Exists(path)) {
        if (fetched->status == 404) {
            engine::Log::Info(std::string(update_defaults::kTag) +
                              " The server has no CRC-32s of the extra files ('" + url +
                              "'): they are checked by length only.");
        } else {
            // Like an extra list that could not be fetched: the next update tries again.
            engine::Log::Warning(Failure("fetch", url, fetched->error + "; no extra file is downloaded"));
            out->refused = true;
        }
        RemoveQuietly(path);
        co_return;
    }
    auto failure = std::make_shared<std::string>();
    co_await CheckListSignature(name, path, failure);
    if (Stale(generation)) {
        out->stale = true;
        co_return;
    }
    if (!failure->empty()) {
        engine::Log::Error(Failure("verify", url, *failure));
        out->refused = true;
    } else {
        try {
            out->crcs = ExtraFiles::ReadCrcs(path, version);
        } catch (const std::exception& e) {
            engine::Log::Error(e.what());
            out->refused = true;
        }
    }
    RemoveQuietly(path);
}

// Extra files: listed by name and size, outside the version lists; checked by length, and by
// CRC-32 when the server publishes the file of CRC-32s beside the list.
engine::Routine VersionManager::PrepareExtraFiles() {
    StepGuard guard(*this);
    const std::string url = GetDownloadURL(extraPath);
    auto fetched = std::make_shared<ControlFetch>();
    co_await FetchControlFile(url, extmpPath, fetched);
    if (fetched->stale) {
        co_return;
    }
    const std::uint64_t generation = checkGeneration_;
    const std::string localExtra = updatePath_ + extraPath;
    const std::string requestError = fetched->error;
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
        engine::Log::Error(Failure("verify", url, refused));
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
        if (!listed.empty()) {
            auto crcs = std::make_shared<ExtraCrcs>();
            co_await FetchExtraCrcs(GetExtraVersion(extmpPath), crcs);
            if (crcs->stale) {
                co_return;
            }
            if (crcs->refused) {
                // Nothing queued, and the installed list stays.
                RemoveQuietly(extmpPath);
                listed.clear();
            }
            ExtraFiles::ApplyCrcs(listed, crcs->crcs);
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
            QueueForUpdate(item);
        }
        if (Downloader* queue = downloader()) {
            for (const auto& download : queue->downloads()) {
                download->isExtra = true;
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

void VersionManager::QueueForUpdate(const VFile& item) {
    if (Downloader* queue = downloader()) {
        queue->AddDownload(GetDownloadURL(item.name), item.name, StagedPath(item.name), item.hash, item.len);
    }
}

std::string VersionManager::StagedPath(const std::string& name) const {
    return updatePath_ + name + std::string(update_defaults::kStagedSuffix);
}

void VersionManager::StartDownload() {
    // The downloads wait beside the installed files; the completion puts them in place.
    installed::Mark(updatePath_);
    if (Downloader* queue = downloader()) {
        for (const auto& download : queue->downloads()) {
            download->placed = false;
        }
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
    OnMessage(Format("921", {Downloader::GetDisplaySize(progress), Downloader::GetDisplaySize(size),
                             Downloader::GetDisplaySpeed(speed)}));
    OnProgress(size > 0 ? static_cast<float>(progress) / static_cast<float>(size) : 0.0f);
}

void VersionManager::OnUpdateRes(std::int64_t progress, std::int64_t size) {
    OnMessage("正在解压资源。。。");
    OnProgress(size > 0 ? static_cast<float>(progress) / static_cast<float>(size) : 0.0f);
}

}  // namespace moonport
