// The package's resources: when the package carries newer resources than the update directory,
// its list (and, with the disk, its disk) is adopted.
#include <fstream>
#include <memory>
#include <string>

#include "download/HashUtility.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "ui/Localization.h"
#include "update/Defaults.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

engine::Routine VersionManager::RequestCopy() {
    StepGuard guard(*this);
    const std::int32_t local = GetVersion(_updateVerInfo, "res");
    const std::int32_t base = GetVersion(_baseVerInfo, "res");
    if (local < base) {
        newResVersion = base;
        if (!Env().initGameRes) {
            auto fetched = std::make_shared<ControlFetch>();
            co_await FetchControlFile(fileNamePathInBasePath, tempFileNamePathInUpdatePath, fetched);
            if (fetched->stale) {
                co_return;
            }
            if (fetched->error.empty()) {
                step_ = Step::Coping;
            } else {
                engine::Log::Error("本地资源ver获取失败");
                engine::Log::English(engine::LogLevel::Error,
                                     "Failed to read the package's resource list: " + fetched->error);
                step_ = Step::Version;
            }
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
        const std::string error = request->error();
        request->Dispose();
        if (!error.empty()) {
            // The package's list goes only with the package's disk: the installed disk and list
            // stay as they are, and the server's list is compared with them.
            engine::Log::Error(Failure("copy the package's disk", basePath + versions[0].name, error));
            RemoveQuietly(tempFileNamePathInUpdatePath);
            newResVersion = GetVersion(_updateVerInfo, "res");
            co_return;
        }
        hasCopy = true;
        // The index describes the file just replaced, so that entering the game straight after
        // the copy reads bundles from the right offsets.
        Versions::LoadDisk(disk);
    }
    if (!DiskInstalled()) {
        // No disk to go with the package's list (the package has none): nothing is adopted, and
        // the list step downloads the content server's disk.
        co_return;
    }
    adopt();
    if (Env().enableHDR == 0) {
        UpdateVersionFile("res", newResVersion);
    }
    UpdateVersionFile("updateStep", 3);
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

}  // namespace moonport
