// The code-patch step (download, verify and apply a newer patch, or verify and apply the
// installed one) and the package step (a newer package is announced: the player is sent to it).
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "ui/MessageBox.h"
#include "update/Defaults.h"
#include "update/PatchRuntime.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using namespace update_detail;

// The texts of the package prompt are fixed, not message keys.
constexpr const char* kNewPackageText = "请换包更新";
constexpr const char* kNewPackageOk = "确定";
constexpr const char* kNewPackageNo = "取消";

}  // namespace

engine::Routine VersionManager::RoadDll() {
    StepGuard guard(*this);
    const std::uint64_t generation = checkGeneration_;
    const std::int32_t baseDll = GetVersion(_baseVerInfo, "dll");
    const std::int32_t serverDll = GetVersion(_serverVerInfo, "dll");
    const std::int32_t updateDll = GetVersion(_updateVerInfo, "dll");

    if (baseDll < serverDll && updateDll < serverDll) {
        engine::Log::Info("下载dll");
        engine::Log::English(engine::LogLevel::Info, "Downloading the code patch.");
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
        engine::Log::English(engine::LogLevel::Info,
                             "Recording the package's code patch version in the update directory.");
        UpdateVersionFile("dll", baseDll);
    } else if (updateDll >= serverDll && baseDll != updateDll) {
        engine::Log::Info("读取更新目录dll");
        engine::Log::English(engine::LogLevel::Info, "Loading the code patch of the update directory.");
        LoadInstalledPatch();
    }
    StartSetCurrentStep();
}

void VersionManager::LoadInstalledPatch() {
    const std::int32_t baseDll = GetVersion(_baseVerInfo, "dll");
    const std::int32_t updateDll = GetVersion(_updateVerInfo, "dll");
    const std::string patch = updatePath_ + Versions::DllFilename();
    if (VerifyPatch(patch, updateDll)) {
        ApplyPatch(patch);
    } else {
        // The installed patch is gone: the update directory is back at the package's patch,
        // so the next check fetches the patch again when the server has a newer one.
        UpdateVersionFile("dll", baseDll);
    }
}

std::string VersionManager::PatchDownloadPath() const {
    return updatePath_ + Versions::DllFilename() + std::string(update_defaults::kPatchDownloadSuffix);
}

void VersionManager::DownloadSpecial(const std::string& fileName) {
    Downloader* queue = patchDownloader();
    if (queue == nullptr) {
        return;
    }
    // Beside the installed patch, which stays in place until the new one has passed its check.
    const std::string savePath =
        fileName == Versions::DllFilename() ? PatchDownloadPath() : updatePath_ + fileName;
    queue->AddApkDownload(GetDownloadURL(fileName), fileName, savePath,
                          std::string(update_defaults::kPlaceholderHash),
                          update_defaults::kPatchPlaceholderLength);
    if (!queue->downloads().empty()) {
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
    const std::string downloaded = PatchDownloadPath();
    const std::int32_t serverDll = GetVersion(_serverVerInfo, "dll");
    if (succeeded && VerifyPatch(downloaded, serverDll)) {
        // Only a verified patch replaces the installed one (in one step), before its version is
        // recorded.
        std::error_code ec;
        std::filesystem::rename(downloaded, patch, ec);
        if (ec) {
            RemoveQuietly(downloaded);
            throw std::runtime_error(Failure("install the code patch", patch, ec.message()));
        }
        UpdateVersionFile("dll", serverDll);
        ApplyPatch(patch);
    } else {
        // The refused or missing download is gone (VerifyPatch removes what fails); the installed
        // patch stays, and this start runs with it.
        RemoveQuietly(downloaded);
        if (GetVersion(_updateVerInfo, "dll") > GetVersion(_baseVerInfo, "dll")) {
            LoadInstalledPatch();
        }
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

}  // namespace moonport
