// The update manager's start, the check routine that runs the steps in turn, the version
// bookkeeping and the update window. The steps themselves: ServerCheck.cpp (the server's
// versions and the step decision), PatchStep.cpp (code patch and package), PackageCopy.cpp
// (the package's resources), ResourceList.cpp (the server's list and what to download),
// Completion.cpp (installing what arrived and entering the game), DeferredUpdate.cpp (the
// deferred downloads and network changes); ControlFiles.cpp fetches the small files they read.
#include "update/VersionManager.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "assets/Assets.h"
#include "download/Downloader.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "update/Defaults.h"
#include "update/InstalledFiles.h"
#include "update/UpdateSupport.h"
#include "updatestore/FileIO.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

// ---- instance and lifecycle -------------------------------------------------------------------

VersionManager* VersionManager::Instance() {
    if (VersionManager* cached = instance_.get()) {
        return cached;
    }
    engine::GameObject* owner = engine::GameObject::Find("GameManager");
    VersionManager* found = owner != nullptr ? owner->GetComponent<VersionManager>() : nullptr;
    instance_ = engine::Handle<VersionManager>(found);
    return found;
}

void VersionManager::Awake() {
    instance_ = engine::Handle<VersionManager>(this);
}

void VersionManager::Start() {
    startRoutine_ = StartRoutine(StartUp().Named("VersionManager.StartUp"));
}

void VersionManager::OnDestroy() {
    ++checkGeneration_;
    if (auto* queue = downloader_.get()) {
        queue->onFinished = nullptr;
        queue->onUpdate = nullptr;
    }
    if (auto* queue = dllDownloader_.get()) {
        queue->onFinished = nullptr;
    }
    if (auto* watcher = monitor_.get()) {
        watcher->listener = nullptr;
    }
    if (instance_.get() == this) {
        instance_.reset();
    }
}

VersionManager::StepGuard::StepGuard(VersionManager& manager)
    : manager_(manager), exceptions_(std::uncaught_exceptions()) {}

VersionManager::StepGuard::~StepGuard() {
    // Tells a scope left by an exception from one left normally. With 0 exceptions in flight at
    // construction and 1 at destruction the step has failed; with equal counts it ended by itself
    // or was stopped, and nothing is reported.
    if (std::uncaught_exceptions() > exceptions_) {
        manager_.StepFailed();
    }
}

void VersionManager::StepFailed() {
    // Every routine of this check ends at its next wait; the dialog comes on the next frame.
    ++checkGeneration_;
    if (!failureShown_) {
        failureShown_ = true;
        Defer([this] { ShowCheckFailure(); });
    }
}

void VersionManager::ShowCheckFailure() {
    MessageBox::Show(Text("903"), Format("926", {std::string("a file could not be written")}), Text("920"),
                     Text("905"), [this](MessageBox::EventId id) {
                         if (id == MessageBox::EventId::No) {
                             Quit();
                             return;
                         }
                         failureShown_ = false;
                         step_ = Step::Server;
                         if (downloader() == nullptr) {
                             // The start itself failed: it runs again, and starts the check.
                             startRoutine_ = StartRoutine(StartUp().Named("VersionManager.StartUp"));
                         } else {
                             StartUpdate();
                         }
                     });
}

void VersionManager::Defer(std::function<void()> fn) {
    Invoke(std::move(fn), 0);
}

engine::Routine VersionManager::CopyPackageDisk(std::string packaged, std::string disk,
                                                std::shared_ptr<PackageDiskCopy> result) {
    if (!Exists(disk) && Exists(packaged)) {
        // Until the copy is there, bundles (the dialogs' layout and texts among them) are read
        // from the package's disk itself.
        try {
            Versions::LoadDisk(packaged);
        } catch (const std::exception& e) {
            engine::Log::Warning(Failure("read the package's disk", packaged, e.what()));
        }
    }
    const std::string directory = store::DirectoryOf(disk);
    while (!Exists(disk)) {
        if (!Exists(packaged)) {
            result->outcome = PackageDiskCopy::Outcome::NoPackageDisk;
            result->failure = "the package has no virtual disk '" + packaged + "'";
            co_return;
        }
        // The package's size is known when it is a plain directory.
        const std::int64_t needed = FileSize(packaged);
        const std::int64_t free = FreeSpace(directory);
        std::string failure;
        if (needed >= 0 && free >= 0 && free < needed) {
            failure = Format("927", {Downloader::GetDisplaySize(needed), Downloader::GetDisplaySize(free)});
        } else {
            auto copy = engine::Request::GetFile(packaged, disk);
            co_await copy;
            const std::string error = copy->error();
            copy->Dispose();
            if (!error.empty() && !error.starts_with("Cannot write")) {
                result->outcome = PackageDiskCopy::Outcome::Unreadable;
                result->failure = error;
                co_return;
            }
            if (!error.empty() || !Exists(disk)) {
                failure = Format("926", {error.empty() ? std::string("no copy") : error});
            }
        }
        if (failure.empty()) {
            break;
        }
        // Without its disk the game cannot start: the player retries or quits, never a silent end.
        engine::Log::Error(Failure("copy the package's disk", packaged, failure));
        LoadLanguage();
        bool retry = false;
        engine::Routine dialog = Versions::ShowMessage(
            Text("903"), failure, Text("920"), Text("905"), [&retry] { retry = true; },
            [] { Versions::Quit(); });
        co_await dialog;
        if (!retry) {
            result->outcome = PackageDiskCopy::Outcome::Declined;
            result->failure = failure;
            co_return;
        }
    }
    result->outcome = PackageDiskCopy::Outcome::Copied;
}

engine::Routine VersionManager::StartUp() {
    StepGuard guard(*this);
    const EnvConfig& env = Env();
    updatePath_ = Assets::updatePath;
    basePath_ = Assets::basePath;
    targetPath = basePath_;
    if (!env.version.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(Assets::updatePath + env.version, ec)) {
            targetPath = Assets::updatePath + env.version + "/";
        }
    }
    fileNamePathInUpdatePath = updatePath_ + std::string(Versions::Filename);
    tempFileNamePathInUpdatePath = fileNamePathInUpdatePath + ".tmp";
    fileNamePathInBasePath = basePath_ + std::string(Versions::Filename);

    enableVFS = env.enableVFS;
    const std::string disk = updatePath_ + std::string(Versions::Dataname);
    if (enableVFS) {
        const std::string packaged = basePath_ + std::string(Versions::Dataname);
        Versions::LoadDiskOrReset(disk);
        if (!Exists(disk)) {
            hasCopy = true;
            auto copy = std::make_shared<PackageDiskCopy>();
            engine::Routine copying = CopyPackageDisk(packaged, disk, copy);
            co_await copying;
            switch (copy->outcome) {
                case PackageDiskCopy::Outcome::Declined:
                    co_return;
                case PackageDiskCopy::Outcome::NoPackageDisk:
                    // A package without a disk: the update downloads the content server's whole disk.
                    engine::Log::Info(std::string(update_defaults::kTag) +
                                      " The package has no virtual disk '" + packaged +
                                      "'; the update downloads the content server's.");
                    break;
                case PackageDiskCopy::Outcome::Unreadable:
                    // Only a failure to write is the storage's; a package whose disk cannot be read
                    // is one without a disk.
                    engine::Log::Error(
                        Failure("copy the package's disk", packaged,
                                copy->failure + "; the update downloads the content server's"));
                    break;
                case PackageDiskCopy::Outcome::Copied:
                    break;
            }
        }
        if (hasCopy && Exists(disk)) {
            Versions::LoadDisk(disk);
        }
    }
    installed::RepairInterrupted(updatePath_, enableVFS);

    co_await Assets::InitManifest(false);
    LoadLanguage();
    ShowLoadingBg();

    engine::GameObject* holder = engine::GameObject::Create(Downloader::kObjectName);
    engine::DontDestroyOnLoad(holder);
    m_Downloader = engine::Handle<engine::GameObject>(holder);
    downloader_ = engine::Handle<Downloader>(holder->AddComponent<Downloader>());
    monitor_ = engine::Handle<NetworkMonitor>(holder->AddComponent<NetworkMonitor>());
    monitor_->listener = this;
    // Completion runs on the next frame, outside the queue's own callbacks: it merges the disk,
    // clears the queue and starts the game.
    downloader_->onFinished = [this] { Defer([this] { OnComplete(); }); };
    downloader_->onUpdate = [this](std::int64_t progress, std::int64_t size, float speed) {
        OnUpdate(progress, size, speed);
    };

    // Installed files found damaged so far (the manifests) are fetched again by this check.
    if (std::string dropped = TakeDroppedText(); !dropped.empty()) {
        bool retry = false;
        engine::Routine dialog = Versions::ShowMessage(
            Text("903"), Format("928", {dropped}), Text("920"), Text("905"), [&retry] { retry = true; },
            [this] { Quit(); });
        co_await dialog;
        if (!retry) {
            co_return;
        }
    }
    step_ = Step::Server;
    StartUpdate();
}

bool VersionManager::DiskInstalled() const {
    return !enableVFS || Exists(updatePath_ + std::string(Versions::Dataname));
}

std::string VersionManager::TakeDroppedText() {
    std::string text;
    for (const auto& [name, reason] : InstalledCheck::TakeDropped()) {
        text += (text.empty() ? "'" : "; '") + name + "': " + reason;
    }
    return text;
}

void VersionManager::OnInstalledFilesDropped() {
    // In the update phase the start and the entry into the game tell the player; in game there
    // is nobody else.
    if (!updatePhaseOver_ || droppedShown_) {
        return;
    }
    droppedShown_ = true;
    Defer([this] {
        const std::string dropped = TakeDroppedText();
        if (dropped.empty()) {
            droppedShown_ = false;
            return;
        }
        MessageBox::Show(Text("903"), Format("928", {dropped}), Text("920"), Text("905"),
                         [this](MessageBox::EventId id) {
                             droppedShown_ = false;
                             if (id == MessageBox::EventId::Ok) {
                                 // Fetched again while the game goes on; waiting loads restart
                                 // when their file arrives.
                                 step_ = Step::Server;
                                 StartUpdate();
                             }
                         });
    });
}

void VersionManager::LoadLanguage() {
    // A missing language file shows the keys instead of texts; it does not stop the update.
    try {
        Localization::SetKeyLang({"lang"});
        Localization::SetLanguage({"lang"});
    } catch (const std::exception& e) {
        engine::Log::Error(Failure("load the language file", "lang", e.what()));
    }
}

// ---- the check ----------------------------------------------------------------------------------

void VersionManager::StartUpdate() {
    OnStart();
    EndCheck();
    checking_ = StartRoutine(CheckRoutine().Named("VersionManager.Check"));
}

void VersionManager::StopProcess() {
    EndCheck();
    if (auto* queue = downloader()) {
        queue->Stop();
    }
}

void VersionManager::EndCheck() {
    if (checking_.valid()) {
        StopRoutine(checking_);
    }
    ++checkGeneration_;
}

void VersionManager::ResumeCheck() {
    resumedGeneration_ = checkGeneration_;
}

void VersionManager::StartSetCurrentStep() {
    StartRoutine(SetCurrentStep().Named("VersionManager.SetCurrentStep"));
}

engine::Routine VersionManager::CheckRoutine() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    if (!updatePath_.empty()) {
        CreateDirectories(updatePath_);
    }

    if (step_ == Step::Server) {
        co_await RequestServerVerInfo();
        if (Stale(generation)) {
            co_return;
        }
    }
    if (step_ == Step::UpdateDll) {
        co_await RoadDll();
        // The code-patch step ends in SetCurrentStep, which either lets this check go on or
        // enters the game and ends it.
        co_await engine::Until{
            [this, generation] { return resumedGeneration_ == generation || Stale(generation); }};
        if (Stale(generation)) {
            co_return;
        }
    }
    if (step_ == Step::Copy) {
        co_await RequestCopy();
        if (Stale(generation)) {
            co_return;
        }
    } else if (step_ == Step::UpdateApk) {
        co_await UpdateApk();
        co_return;
    }
    if (step_ == Step::Coping) {
        engine::Routine copy =
            UpdateCopy(Versions::LoadVersions(tempFileNamePathInUpdatePath, false), basePath_);
        co_await copy;
        if (Stale(generation)) {
            co_return;
        }
        // Without a disk (a package that has none) the list step downloads the server's.
        if (newResVersion < GetVersion(_serverVerInfo, "res") || !DiskInstalled()) {
            step_ = Step::Version;
        } else {
            EnterGame();
        }
    }
    if (step_ == Step::Version) {
        co_await RequestVersions();
        if (Stale(generation)) {
            co_return;
        }
    }
    if (step_ == Step::Prepared) {
        OnProgress(1);
        Downloader* queue = downloader();
        const std::int64_t size = queue != nullptr ? queue->size : 0;
        const std::int64_t needed = SpaceNeeded(size);
        const std::int64_t free = FreeSpace(updatePath_);
        const bool queued = queue != nullptr && !queue->downloads().empty();
        if (queued && Env().enableHDR == 0 && free >= 0 && free < needed) {
            // A download or merge that cannot finish is not started: it would fill the storage
            // and fail at the end. The retry checks again.
            engine::Log::Error(
                Failure("start the downloads", updatePath_,
                        std::to_string(needed) + " bytes are needed, " + std::to_string(free) + " are free"));
            engine::Routine dialog = Versions::ShowMessage(
                Text("903"),
                Format("927", {Downloader::GetDisplaySize(needed), Downloader::GetDisplaySize(free)}),
                Text("907"), Text("905"),
                [this, generation] {
                    if (!Stale(generation)) {
                        // The list is fetched and compared again.
                        step_ = Step::Version;
                        StartUpdate();
                    }
                },
                [this] { Quit(); });
            co_await dialog;
            co_return;
        }
        if (!queued) {
            OnComplete();
        } else if (size <= 0) {
            // Nothing to fetch, but the queued files still have to be verified and moved into
            // place (complete temporary files, empty files): the queue does that without asking.
            StartDownload();
        } else if (Env().enableHDR == 0) {
            engine::Routine confirm = Versions::ShowMessage(
                Text("903"), Format("902", {Downloader::GetDisplaySize(size)}), Text("904"), Text("905"),
                [this, generation] {
                    if (!Stale(generation)) {
                        StartDownload();
                    }
                },
                [this] { Quit(); });
            co_await confirm;
            if (Stale(generation)) {
                co_return;
            }
        }
    }
    if (step_ == Step::UpdateApk) {
        co_await UpdateApk();
    }
}

// ---- version bookkeeping ------------------------------------------------------------------------

std::int32_t VersionManager::GetVersion(const VersionInfo& dic, const std::string& key) {
    return dic.Get(key);
}

std::int32_t VersionManager::GetExtraVersion(const std::string& path) {
    return ExtraFiles::GetExtraVersion(path);
}

std::string VersionManager::GetDownloadURL(const std::string& filename) {
    return Env().cdnUrl() + "/" + filename;
}

void VersionManager::UpdateVersionFile(const std::string& verType, std::int32_t version) {
    VersionInfo info = Versions::GetVersionInfo(updatePath_ + std::string(Versions::VersionFile), true);
    engine::Log::Info(Format("918", {verType, version}));
    if (verType == "res") {
        OnVersion(std::to_string(version));
    }
    info[verType] = version;
    Versions::UpdateVersionInfo(info, updatePath_);
    _updateVerInfo = info;
}

// This and the other forwarders skip a null listener, which is the state after
// DestroyUpdateWindow.
void VersionManager::OnStart() {
    if (listener != nullptr) {
        listener->OnStart();
    }
}

void VersionManager::Attach(IUpdater* window) {
    listener = window;
    if (window == nullptr) {
        return;
    }
    if (reportedMessage_) {
        window->OnMessage(*reportedMessage_);
    }
    if (reportedProgress_) {
        window->OnProgress(*reportedProgress_);
    }
    if (reportedVersion_) {
        window->OnVersion(*reportedVersion_);
    }
}

void VersionManager::OnMessage(const std::string& msg) {
    reportedMessage_ = msg;
    if (listener != nullptr) {
        listener->OnMessage(msg);
    }
}

void VersionManager::OnProgress(float progress) {
    reportedProgress_ = progress;
    if (listener != nullptr) {
        listener->OnProgress(progress);
    }
}

void VersionManager::OnVersion(const std::string& ver) {
    reportedVersion_ = ver;
    if (listener != nullptr) {
        listener->OnVersion(ver);
    }
}

void VersionManager::OnClear() {
    OnMessage(Text("922"));
    OnProgress(0);
    versions_.clear();
    if (auto* queue = downloader()) {
        queue->Clear();
    }
    step_ = Step::Server;
    Assets::Clear();
    if (listener != nullptr) {
        listener->OnClear();
    }
    RemoveQuietly(updatePath_ + std::string(Versions::VersionFile));
}

// ---- update window ------------------------------------------------------------------------------

void VersionManager::ShowLoadingBg() {
    // The window is optional: without one rootObj stays empty, which RequestServerVerInfo and
    // DestroyUpdateWindow allow for.
    if (!showUpdateWindow) {
        return;
    }
    if (engine::GameObject* window = showUpdateWindow()) {
        rootObj = engine::Handle<engine::GameObject>(window);
    }
}

void VersionManager::DestroyUpdateWindow() {
    if (engine::GameObject* window = rootObj.get()) {
        engine::Destroy(window);
    }
    rootObj.reset();
    if (NetworkMonitor* watcher = monitor_.get()) {
        watcher->listener = nullptr;
        engine::Destroy(watcher);
    }
    monitor_.reset();
    // The window was the listener; nothing of the update phase reports to it any more.
    listener = nullptr;
    updatePhaseOver_ = true;
    if (Env().checkVersion && !Env().enableVFS) {
        StartLaterUpdateDownload(2, "");
    }
}

}  // namespace moonport
