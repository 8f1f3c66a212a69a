// The update manager's start, the check routine and its server step, the step decision, the
// version bookkeeping, the code-patch and package steps, the deferred downloads and the
// reaction to network changes. The resource steps are in VersionManagerResources.cpp.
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
#include "update/PatchRuntime.h"
#include "update/UpdateSupport.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using namespace update_detail;

// The texts of the package prompt are fixed, not message keys.
constexpr const char* kNewPackageText = "请换包更新";
constexpr const char* kNewPackageOk = "确定";
constexpr const char* kNewPackageNo = "取消";

}  // namespace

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
    MessageBox::Show(Text("903"), Localization::Format("926", {std::string("a file could not be written")}),
                     Text("920"), Text("905"), [this](MessageBox::EventId id) {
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
        while (!Exists(disk)) {
            hasCopy = true;
            // The package's size is known when it is a plain directory.
            const std::int64_t needed = FileSize(packaged);
            const std::int64_t free = FreeSpace(updatePath_);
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
    RepairInterruptedInstall();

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

    step_ = Step::Server;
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
        if (newResVersion < GetVersion(_serverVerInfo, "res")) {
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
                Localization::Format("927",
                                     {Downloader::GetDisplaySize(needed), Downloader::GetDisplaySize(free)}),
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
    if (step_ == Step::UpdateApk) {
        co_await UpdateApk();
    }
}

engine::Routine VersionManager::RequestServerVerInfo() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    OnMessage(Text("906"));
    OnProgress(0);

    const std::string tmp = updatePath_ + "version.tmp";
    const std::string url = GetDownloadURL(std::string(Versions::VersionFile));
    // A failed request leaves an older file in place; none must be mistaken for the server's.
    RemoveQuietly(tmp);
    std::string error;
    {
        auto request = engine::Request::GetFile(url, tmp);
        co_await request;
        error = request->error();
        request->Dispose();
    }
    if (Stale(generation)) {
        co_return;
    }
    if (error.empty()) {
        // An empty, cut-off or malformed answer is no version information: taken for one, it
        // would read as version 0 and skip the update without a word.
        try {
            Versions::ReadServerVersionInfo(tmp);
        } catch (const std::exception& e) {
            error = e.what();
            engine::Log::Error(error);
            RemoveQuietly(tmp);
        }
    }
    if (!error.empty() && Env().enableHDR == 0) {
        engine::Routine dialog = Versions::ShowMessage(
            Text("903"), Localization::Format("908", {error, url}), Text("907"), Text("905"),
            [this, generation] {
                if (!Stale(generation)) {
                    StartUpdate();
                }
            },
            [this] { Quit(); });
        co_await dialog;
        // Retrying has started a new check and quitting ends the application: this check stops.
        co_return;
    }

    _serverVerInfo = Versions::GetVersionInfo(tmp, true);
    if (engine::GameObject* window = rootObj.get()) {
        for (const char* name : {"remindTxt", "Slider"}) {
            if (engine::GameObject* child = window->FindChild(name)) {
                child->SetActive(Env().enableHDR == 0);
            }
        }
    }
    newResVersion = GetVersion(_serverVerInfo, "res");
    const std::int32_t serverDll = GetVersion(_serverVerInfo, "dll");
    if (Env().enableHDR == 0) {
        engine::Log::Info("服务器res版本号:" + std::to_string(newResVersion) + "\n服务器dll版本号：" +
                          std::to_string(serverDll));
    }
    OnMessage(Text("909"));
    OnProgress(0.1f);

    _updateVerInfo = Versions::GetVersionInfo(updatePath_ + std::string(Versions::VersionFile), true);
    if (Env().enableHDR == 0) {
        engine::Log::Info("更新目录res版本号:" + std::to_string(GetVersion(_updateVerInfo, "res")) +
                          "\n更新目录dll版本号：" + std::to_string(GetVersion(_updateVerInfo, "dll")) +
                          "\n更新目录当前更新步骤：" +
                          std::to_string(GetVersion(_updateVerInfo, "updateStep")));
    }
    OnMessage(Text("910"));
    OnProgress(0.2f);

    if (Env().initGameRes) {
        _baseVerInfo = Versions::GetVersionInfo(targetPath + std::string(Versions::VersionFile), true);
        step_ = Step::UpdateDll;
    } else {
        auto request = engine::Request::GetFile(basePath_ + std::string(Versions::VersionFile), tmp);
        co_await request;
        if (Stale(generation)) {
            co_return;
        }
        if (request->error().empty()) {
            _baseVerInfo = Versions::GetVersionInfo(tmp, true);
            step_ = Step::UpdateDll;
        } else if (Env().enableHDR == 0) {
            engine::Log::Error(Text("911"));
            engine::Routine dialog = Versions::ShowMessage(
                Text("903"), Text("911"), Text("904"), Text("905"), [this] { Quit(); }, [this] { Quit(); });
            co_await dialog;
            if (Stale(generation)) {
                co_return;
            }
        }
        request->Dispose();
    }

    // The package's list and version file, kept as ".base" copies for the start-up.
    const std::string verBase = fileNamePathInUpdatePath + ".base";
    const std::string versionBase = updatePath_ + "version.base";
    if (!Exists(verBase) ||
        GetVersion(Versions::GetVersionInfo(versionBase, true), "res") < GetVersion(_baseVerInfo, "res")) {
        RemoveQuietly(verBase);
        if (!Env().initGameRes) {
            auto request = engine::Request::GetFile(fileNamePathInBasePath, verBase);
            co_await request;
            if (Stale(generation)) {
                co_return;
            }
            request->Dispose();
            CopyQuietly(tmp, versionBase);
        } else {
            CopyQuietly(targetPath + std::string(Versions::Filename), verBase);
            CopyQuietly(tmp, versionBase);
        }
    }
    RemoveQuietly(tmp);

    const std::int32_t package = Env().package;
    CreateDirectories(updatePath_ + "extra/" + std::to_string(package));
    extraPath = ExtraFiles::Path(package);
    extmpPath = updatePath_ + extraPath + ".tmp";
    const std::string localExtra = updatePath_ + extraPath;
    if (!Env().initGameRes) {
        auto request = engine::Request::GetFile(basePath_ + extraPath, extmpPath);
        co_await request;
        if (Stale(generation)) {
            co_return;
        }
        if (request->error().empty()) {
            if (!Exists(localExtra) || GetExtraVersion(localExtra) < GetExtraVersion(extmpPath)) {
                CopyQuietly(extmpPath, localExtra);
            }
        }
        // Only the server's list may stay under this name (the completion installs it); a start
        // that needs no download would leave the package's copy behind for ever.
        RemoveQuietly(extmpPath);
        request->Dispose();
    } else {
        const std::string packaged = targetPath + extraPath;
        if (!(Exists(localExtra) && GetExtraVersion(localExtra) >= GetExtraVersion(packaged))) {
            CopyQuietly(packaged, localExtra);
        }
    }
}

engine::Routine VersionManager::SetCurrentStep() {
    StepGuard guard(*this);
    const std::int32_t local = GetVersion(_updateVerInfo, "res");
    const std::int32_t server = GetVersion(_serverVerInfo, "res");
    const std::int32_t updateStep = GetVersion(_updateVerInfo, "updateStep");
    const std::int32_t base = GetVersion(_baseVerInfo, "res");
    const std::string apkKey = "apk" + std::to_string(GetVersion(_baseVerInfo, "apkFlag"));
    const std::int32_t apk = GetVersion(_baseVerInfo, apkKey);
    const std::int32_t dll = GetVersion(_baseVerInfo, "dll");
    if (Env().enableHDR == 0) {
        engine::Log::Info("本地资源版本号:" + std::to_string(base) + "\n本地apk版本号：" +
                          std::to_string(apk) + "\n本地dll版本号：" + std::to_string(dll));
    }
    OnVersion(std::to_string(base));
    const std::int32_t serverApk = GetVersion(_serverVerInfo, apkKey);
    if (Env().enableHDR == 0) {
        engine::Log::Info("服务器apk资源版本号:" + std::to_string(serverApk));
    }
    if (apk < serverApk) {
        step_ = Step::UpdateApk;
        ResumeCheck();
    } else if (updateStep < 1 || local < server || local < base) {
        step_ = Step::Copy;
        ResumeCheck();
    } else {
        EndCheck();
        EnterGame();
    }
    co_return;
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
    engine::Log::Info(Localization::Format("918", {verType, version}));
    if (verType == "res") {
        OnVersion(std::to_string(version));
    }
    info[verType] = version;
    Versions::UpdateVersionInfo(info, updatePath_);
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

// ---- code patch and package -----------------------------------------------------------------------

engine::Routine VersionManager::RoadDll() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    const std::int32_t baseDll = GetVersion(_baseVerInfo, "dll");
    const std::int32_t serverDll = GetVersion(_serverVerInfo, "dll");
    const std::int32_t updateDll = GetVersion(_updateVerInfo, "dll");
    const std::string patch = updatePath_ + Versions::DllFilename();

    if (baseDll < serverDll && updateDll < serverDll) {
        engine::Log::Info("下载dll");
        // A check restarted while the patch was downloading replaces the earlier queue.
        if (auto* earlier = dllDownloader.get()) {
            if (auto* queue = dllDownloader_.get()) {
                queue->onFinished = nullptr;
                queue->Clear();
            }
            engine::DestroyImmediate(earlier);
        }
        engine::GameObject* holder = engine::GameObject::Create(Downloader::kDllObjectName);
        engine::DontDestroyOnLoad(holder);
        dllDownloader = engine::Handle<engine::GameObject>(holder);
        dllDownloader_ = engine::Handle<Downloader>(holder->AddComponent<Downloader>());
        dllDownloader_->onFinished = [this] { Defer([this] { OnCompleteDll(); }); };
        patchGeneration_ = generation;
        DownloadSpecial(Versions::DllFilename());
        dllDownloader_->StartDownload();
        co_return;
    }
    if (baseDll >= serverDll && updateDll < baseDll) {
        engine::Log::Info("更新更新目录dll版本");
        UpdateVersionFile("dll", baseDll);
    } else if (updateDll >= serverDll && baseDll != updateDll) {
        engine::Log::Info("读取更新目录dll");
        if (VerifyPatch(patch, updateDll)) {
            ApplyPatch(patch);
        } else {
            // The installed patch is gone: the update directory is back at the package's patch,
            // so the next check fetches the patch again when the server has a newer one.
            UpdateVersionFile("dll", baseDll);
        }
    }
    StartSetCurrentStep();
}

void VersionManager::DownloadSpecial(const std::string& fileName) {
    VFile item;
    item.name = fileName;
    item.len = update_defaults::kPatchPlaceholderLength;
    item.hash = std::string(update_defaults::kPlaceholderHash);
    AddDownload(item, false, true);
    if (auto* queue = patchDownloader(); queue != nullptr && !queue->downloads().empty()) {
        queue->downloads().front()->isDll = true;
        // The answer brings the patch's length; it may not pass what the runtime would read.
        queue->downloads().front()->maxLen = static_cast<std::int64_t>(engine::BuildSettings::GetInt(
            update_defaults::kPatchMaxSizeSetting, update_defaults::kPatchMaxSize));
    }
}

void VersionManager::OnCompleteDll() {
    try {
        FinishPatchDownload();
    } catch (const std::exception& e) {
        engine::Log::Exception(Failure("install", "the code patch", e.what()) + "\n" +
                               engine::CaptureStackTrace(1));
        StepFailed();
    }
}

void VersionManager::FinishPatchDownload() {
    Downloader* queue = patchDownloader();
    if (queue == nullptr || queue->downloads().empty() || !queue->downloads().front()->isDll) {
        return;
    }
    const auto& download = queue->downloads().front();
    const bool succeeded = download->finished() && !download->running() && download->error.empty();
    queue->Clear();
    if (auto* holder = dllDownloader.get()) {
        engine::DestroyImmediate(holder);
    }
    dllDownloader.reset();
    dllDownloader_.reset();

    const std::string patch = updatePath_ + Versions::DllFilename();
    const std::int32_t serverDll = GetVersion(_serverVerInfo, "dll");
    if (succeeded && VerifyPatch(patch, serverDll)) {
        UpdateVersionFile("dll", serverDll);
        ApplyPatch(patch);
    }
    if (patchGeneration_ == checkGeneration_) {
        StartSetCurrentStep();
    }
}

bool VersionManager::VerifyPatch(const std::string& patchPath, std::int32_t dllVersion) {
    std::string error;
    bool passed = false;
    if (!Exists(patchPath)) {
        error = "the file does not exist";
    } else if (!PatchRuntime::Verify) {
        error = std::string(update_defaults::kNoPatchRuntime);
    } else {
        try {
            passed = PatchRuntime::Verify(patchPath, dllVersion, error);
        } catch (const std::exception& e) {
            passed = false;
            error = e.what();
        }
    }
    if (!passed) {
        if (error.empty()) {
            error = "it did not pass";
        }
        engine::Log::Error(Failure("verify the code patch", patchPath, error));
        RemoveQuietly(patchPath);
    }
    return passed;
}

void VersionManager::ApplyPatch(const std::string& patchPath) {
    std::string error;
    bool applied = false;
    if (!PatchRuntime::Apply) {
        error = std::string(update_defaults::kNoPatchRuntime);
    } else {
        try {
            applied = PatchRuntime::Apply(patchPath, error);
        } catch (const std::exception& e) {
            applied = false;
            error = e.what();
        }
    }
    if (!applied) {
        engine::Log::Error(
            Failure("load the code patch", patchPath, error.empty() ? "it was refused" : error));
    }
}

engine::Routine VersionManager::UpdateApk() {
    MessageBox::Show(Text("903"), kNewPackageText, kNewPackageOk, kNewPackageNo,
                     [this](MessageBox::EventId) { Quit(); });
    co_await engine::NextFrame{};
}

void VersionManager::Quit() {
    Versions::Quit();
}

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
