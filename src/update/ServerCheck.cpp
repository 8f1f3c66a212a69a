// The server step of the check (the server's, the update directory's and the package's
// versions, the package's lists kept as ".base" copies and its extra list) and the step decision
// after the code-patch step.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "engine/core/Log.h"
#include "ui/Localization.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

engine::Routine VersionManager::RequestServerVerInfo() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    OnMessage(Text("906"));
    OnProgress(0);

    const std::string tmp = updatePath_ + "version.tmp";
    const std::string url = GetDownloadURL(std::string(Versions::VersionFile));
    auto fetched = std::make_shared<ControlFetch>();
    co_await FetchControlFile(url, tmp, fetched);
    if (fetched->stale) {
        co_return;
    }
    std::string error = fetched->error;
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
        engine::Routine dialog = OfferRetry(Format("908", {error, url}), generation);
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
        engine::Log::English(engine::LogLevel::Info, "The server has res " + std::to_string(newResVersion) +
                                                         ", dll " + std::to_string(serverDll) + ".");
    }
    OnMessage(Text("909"));
    OnProgress(0.1f);

    _updateVerInfo = Versions::GetVersionInfo(updatePath_ + std::string(Versions::VersionFile), true);
    if (Env().enableHDR == 0) {
        engine::Log::Info("更新目录res版本号:" + std::to_string(GetVersion(_updateVerInfo, "res")) +
                          "\n更新目录dll版本号：" + std::to_string(GetVersion(_updateVerInfo, "dll")) +
                          "\n更新目录当前更新步骤：" +
                          std::to_string(GetVersion(_updateVerInfo, "updateStep")));
        engine::Log::English(engine::LogLevel::Info,
                             "The update directory has res " +
                                 std::to_string(GetVersion(_updateVerInfo, "res")) + ", dll " +
                                 std::to_string(GetVersion(_updateVerInfo, "dll")) + ", update step " +
                                 std::to_string(GetVersion(_updateVerInfo, "updateStep")) + ".");
    }
    OnMessage(Text("910"));
    OnProgress(0.2f);

    if (Env().initGameRes) {
        _baseVerInfo = Versions::GetVersionInfo(targetPath + std::string(Versions::VersionFile), true);
        step_ = Step::UpdateDll;
    } else {
        // Replaces the server's copy, which has been read.
        auto packaged = std::make_shared<ControlFetch>();
        co_await FetchControlFile(basePath_ + std::string(Versions::VersionFile), tmp, packaged);
        if (packaged->stale) {
            co_return;
        }
        if (packaged->error.empty()) {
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
    }

    // The package's list and version file, kept as ".base" copies for the start-up.
    const std::string verBase = fileNamePathInUpdatePath + ".base";
    const std::string versionBase = updatePath_ + "version.base";
    if (!Exists(verBase) ||
        GetVersion(Versions::GetVersionInfo(versionBase, true), "res") < GetVersion(_baseVerInfo, "res")) {
        if (!Env().initGameRes) {
            auto copied = std::make_shared<ControlFetch>();
            co_await FetchControlFile(fileNamePathInBasePath, verBase, copied);
            if (copied->stale) {
                co_return;
            }
            CopyQuietly(tmp, versionBase);
        } else {
            RemoveQuietly(verBase);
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
        auto packaged = std::make_shared<ControlFetch>();
        co_await FetchControlFile(basePath_ + extraPath, extmpPath, packaged);
        if (packaged->stale) {
            co_return;
        }
        if (packaged->error.empty()) {
            if (!Exists(localExtra) || GetExtraVersion(localExtra) < GetExtraVersion(extmpPath)) {
                CopyQuietly(extmpPath, localExtra);
            }
        }
        // Only the server's list may stay under this name (the completion installs it); a start
        // that needs no download would leave the package's copy behind for ever.
        RemoveQuietly(extmpPath);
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
        engine::Log::English(engine::LogLevel::Info, "The package has res " + std::to_string(base) +
                                                         ", apk " + std::to_string(apk) + ", dll " +
                                                         std::to_string(dll) + ".");
    }
    // The version line shows the resources in effect: the update directory's when it is at least
    // as new as the package's (the package's are adopted otherwise).
    OnVersion(std::to_string(std::max(base, local)));
    const std::int32_t serverApk = GetVersion(_serverVerInfo, apkKey);
    if (Env().enableHDR == 0) {
        engine::Log::Info("服务器apk资源版本号:" + std::to_string(serverApk));
        engine::Log::English(engine::LogLevel::Info, "The server has apk " + std::to_string(serverApk) + ".");
    }
    if (apk < serverApk) {
        step_ = Step::UpdateApk;
        ResumeCheck();
    } else if (updateStep < 1 || local < server || local < base || !DiskInstalled()) {
        step_ = Step::Copy;
        ResumeCheck();
    } else {
        EndCheck();
        EnterGame();
    }
    co_return;
}

}  // namespace moonport
