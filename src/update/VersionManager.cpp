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
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

// ---- instance and lifecycle -------------------------------------------------------------------

VersionManager* VersionManager::Instance() {
    if (VersionManager* cached = _instance.get()) {
        return cached;
    }
    engine::GameObject* owner = engine::GameObject::Find("GameManager");
    VersionManager* found = owner != nullptr ? owner->GetComponent<VersionManager>() : nullptr;
    _instance = engine::Handle<VersionManager>(found);
    return found;
}

void VersionManager::Awake() {
    _instance = engine::Handle<VersionManager>(this);
}

void VersionManager::Start() {
    _startRoutine = StartRoutine(StartUp().Named("VersionManager.StartUp"));
}

void VersionManager::OnDestroy() {
    ++_checkGeneration;
    if (auto* queue = _downloader.get()) {
        queue->onFinished = nullptr;
        queue->onUpdate = nullptr;
    }
    if (auto* queue = _dllDownloader.get()) {
        queue->onFinished = nullptr;
    }
    if (auto* watcher = _monitor.get()) {
        watcher->listener = nullptr;
    }
    if (_instance.get() == this) {
        _instance.reset();
    }
}

VersionManager::StepGuard::StepGuard(VersionManager& manager)
    : manager_(manager), exceptions_(std::uncaught_exceptions()) {}

VersionManager::StepGuard::~StepGuard() {
    if (std::uncaught_exceptions() > exceptions_) {
        manager_.StepFailed();
    }
}

void VersionManager::StepFailed() {
    // Every routine of this check ends at its next wait; the dialog comes on the next frame.
    ++_checkGeneration;
    if (!_failureShown) {
        _failureShown = true;
        Defer([this] { ShowCheckFailure(); });
    }
}

void VersionManager::ShowCheckFailure() {
    MessageBox::Show(Text("903"), Localization::Format("926", {std::string("a file could not be written")}),
                     Text("920"), Text("905"), [this](MessageBox::EventId id) {
                         if (id == MessageBox::EventId::No) {
                             Quit();
                             return;
                         }
                         _failureShown = false;
                         _step = Step::Server;
                         if (downloader() == nullptr) {
                             // The start itself failed: it runs again, and starts the check.
                             _startRoutine = StartRoutine(StartUp().Named("VersionManager.StartUp"));
                         } else {
                             StartUpdate();
                         }
                     });
}

void VersionManager::Defer(std::function<void()> fn) {
    Invoke(std::move(fn), 0);
}

engine::Routine VersionManager::StartUp() {
    StepGuard guard(*this);
    const EnvConfig& env = Env();
    _updatePath = Assets::updatePath;
    _basePath = Assets::basePath;
    targetPath = _basePath;
    if (!env.version.empty()) {
        std::error_code ec;
        if (std::filesystem::is_directory(Assets::updatePath + env.version, ec)) {
            targetPath = Assets::updatePath + env.version + "/";
        }
    }
    fileNamePathInUpdatePath = _updatePath + std::string(Versions::Filename);
    tempFileNamePathInUpdatePath = fileNamePathInUpdatePath + ".tmp";
    fileNamePathInBasePath = _basePath + std::string(Versions::Filename);

    enableVFS = env.enableVFS;
    const std::string disk = _updatePath + std::string(Versions::Dataname);
    if (enableVFS) {
        const std::string packaged = _basePath + std::string(Versions::Dataname);
        Versions::LoadDiskOrReset(disk);
        while (!Exists(disk)) {
            hasCopy = true;
            // The package's size is known when it is a plain directory.
            const std::int64_t needed = FileSize(packaged);
            const std::int64_t free = FreeSpace(_updatePath);
            std::string failure;
            if (needed >= 0 && free >= 0 && free < needed) {
                failure = Localization::Format(
                    "927", {Downloader::GetDisplaySize(needed), Downloader::GetDisplaySize(free)});
            } else {
                auto copy = engine::Request::GetFile(packaged, disk);
                co_await copy;
                const std::string error = copy->error();
                copy->Dispose();
                if (!error.empty() || !Exists(disk)) {
                    failure = Localization::Format("926", {error.empty() ? std::string("no copy") : error});
                }
            }
            if (failure.empty()) {
                break;
            }
            // Without its disk the game cannot start: the player retries or quits, never a
            // silent end.
            engine::Log::Error(Failure("copy the package's disk", packaged, failure));
            LoadLanguage();
            bool retry = false;
            engine::Routine dialog = Versions::ShowMessage(
                Text("903"), failure, Text("920"), Text("905"), [&retry] { retry = true; },
                [this] { Quit(); });
            co_await dialog;
            if (!retry) {
                co_return;
            }
        }
        if (hasCopy) {
            Versions::LoadDisk(disk);
        }
    }
    installed::RepairInterrupted(_updatePath, enableVFS);

    co_await Assets::InitManifest(false);
    LoadLanguage();
    ShowLoadingBg();

    engine::GameObject* holder = engine::GameObject::Create(Downloader::kObjectName);
    engine::DontDestroyOnLoad(holder);
    m_Downloader = engine::Handle<engine::GameObject>(holder);
    _downloader = engine::Handle<Downloader>(holder->AddComponent<Downloader>());
    _monitor = engine::Handle<NetworkMonitor>(holder->AddComponent<NetworkMonitor>());
    _monitor->listener = this;
    // Completion runs on the next frame, outside the queue's own callbacks: it merges the disk,
    // clears the queue and starts the game.
    _downloader->onFinished = [this] { Defer([this] { OnComplete(); }); };
    _downloader->onUpdate = [this](std::int64_t progress, std::int64_t size, float speed) {
        OnUpdate(progress, size, speed);
    };

    _step = Step::Server;
    StartUpdate();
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
    _checking = StartRoutine(CheckRoutine().Named("VersionManager.Check"));
}

void VersionManager::StopProcess() {
    EndCheck();
    if (auto* queue = downloader()) {
        queue->Stop();
    }
}

void VersionManager::EndCheck() {
    if (_checking.valid()) {
        StopRoutine(_checking);
    }
    ++_checkGeneration;
}

void VersionManager::ResumeCheck() {
    _resumedGeneration = _checkGeneration;
}

void VersionManager::StartSetCurrentStep() {
    StartRoutine(SetCurrentStep().Named("VersionManager.SetCurrentStep"));
}

engine::Routine VersionManager::CheckRoutine() {
    StepGuard guard(*this);
    const std::uint64_t generation = _checkGeneration;
    if (!_updatePath.empty()) {
        CreateDirectories(_updatePath);
    }

    if (_step == Step::Server) {
        co_await RequestServerVerInfo();
        if (Stale(generation)) {
            co_return;
        }
    }
    if (_step == Step::UpdateDll) {
        co_await RoadDll();
        // The code-patch step ends in SetCurrentStep, which either lets this check go on or
        // enters the game and ends it.
        co_await engine::Until{
            [this, generation] { return _resumedGeneration == generation || Stale(generation); }};
        if (Stale(generation)) {
            co_return;
        }
    }
    if (_step == Step::Copy) {
        co_await RequestCopy();
        if (Stale(generation)) {
            co_return;
        }
    } else if (_step == Step::UpdateApk) {
        co_await UpdateApk();
        co_return;
    }
    if (_step == Step::Coping) {
        engine::Routine copy =
            UpdateCopy(Versions::LoadVersions(tempFileNamePathInUpdatePath, false), _basePath);
        co_await copy;
        if (Stale(generation)) {
            co_return;
        }
        if (newResVersion < GetVersion(_serverVerInfo, "res")) {
            _step = Step::Version;
        } else {
            EnterGame();
        }
    }
    if (_step == Step::Version) {
        co_await RequestVersions();
        if (Stale(generation)) {
            co_return;
        }
    }
    if (_step == Step::Prepared) {
        OnProgress(1);
        Downloader* queue = downloader();
        const std::int64_t size = queue != nullptr ? queue->size : 0;
        const std::int64_t needed = SpaceNeeded(size);
        const std::int64_t free = FreeSpace(_updatePath);
        const bool queued = queue != nullptr && !queue->downloads().empty();
        if (queued && Env().enableHDR == 0 && free >= 0 && free < needed) {
            // A download or merge that cannot finish is not started: it would fill the storage
            // and fail at the end. The retry checks again.
            engine::Log::Error(
                Failure("start the downloads", _updatePath,
                        std::to_string(needed) + " bytes are needed, " + std::to_string(free) + " are free"));
            engine::Routine dialog = Versions::ShowMessage(
                Text("903"),
                Localization::Format("927",
                                     {Downloader::GetDisplaySize(needed), Downloader::GetDisplaySize(free)}),
                Text("907"), Text("905"),
                [this, generation] {
                    if (!Stale(generation)) {
                        // The list is fetched and compared again.
                        _step = Step::Version;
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
                Text("903"), Localization::Format("902", {Downloader::GetDisplaySize(size)}), Text("904"),
                Text("905"),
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
    if (_step == Step::UpdateApk) {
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
    VersionInfo info = Versions::GetVersionInfo(_updatePath + std::string(Versions::VersionFile), true);
    engine::Log::Info(Localization::Format("918", {verType, version}));
    if (verType == "res") {
        OnVersion(std::to_string(version));
    }
    info[verType] = version;
    Versions::UpdateVersionInfo(info, _updatePath);
    _updateVerInfo = info;
}

void VersionManager::OnStart() {
    if (listener != nullptr) {
        listener->OnStart();
    }
}

void VersionManager::OnMessage(const std::string& msg) {
    if (listener != nullptr) {
        listener->OnMessage(msg);
    }
}

void VersionManager::OnProgress(float progress) {
    if (listener != nullptr) {
        listener->OnProgress(progress);
    }
}

void VersionManager::OnVersion(const std::string& ver) {
    if (listener != nullptr) {
        listener->OnVersion(ver);
    }
}

void VersionManager::OnClear() {
    OnMessage(Text("922"));
    OnProgress(0);
    _versions.clear();
    if (auto* queue = downloader()) {
        queue->Clear();
    }
    _step = Step::Server;
    Assets::Clear();
    if (listener != nullptr) {
        listener->OnClear();
    }
    RemoveQuietly(_updatePath + std::string(Versions::VersionFile));
}

// ---- update window ------------------------------------------------------------------------------

void VersionManager::ShowLoadingBg() {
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
    if (NetworkMonitor* watcher = _monitor.get()) {
        watcher->listener = nullptr;
        engine::Destroy(watcher);
    }
    _monitor.reset();
    // The window was the listener; nothing of the update phase reports to it any more.
    listener = nullptr;
    _updatePhaseOver = true;
    if (Env().checkVersion && !Env().enableVFS) {
        StartLaterUpdateDownload(2, "");
    }
}

}  // namespace moonport
