// The update manager: brings the code patch and the resources up to the content server's versions
// and enters the game; runs the deferred downloads in game and reacts to network changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>
#include "engine/core/Hook.h"

#include "download/Downloader.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Routine.h"
#include "update/IUpdater.h"
#include "update/NetworkMonitor.h"
#include "updatestore/VFile.h"
#include "updatestore/VersionInfo.h"
#include "updatestore/Versions.h"

namespace moonport {

// A manager component of the persistent "GameManager" object. Every step runs on the main thread
// as a frame-stepped routine; the check routine dispatches on step_ and each step sets the next.
//
// Only one check runs at a time: every check carries the generation it was started with, and a
// check (with every step routine it runs) ends at its next wait once StartUpdate has started a
// newer one, so a retry dialog answered on an old check can never make two checks work at once.
class VersionManager : public engine::Component, public IUpdater, public INetworkMonitorListener {
  public:
    enum class Step : std::int32_t {
        Server = 0,
        UpdateApk = 1,
        UpdateDll = 2,
        Copy = 3,
        Coping = 4,
        Version = 5,
        Prepared = 6,
        Downloading = 7,
    };

    // Seams the program installs. startGamePhase starts the game phase (the facade's
    // StartUp(false)); showUpdateWindow creates the update window under the interface root and
    // returns its instance (none: the update runs without a window).
    static inline engine::Hook<void()> startGamePhase{"VersionManager.startGamePhase"};
    static inline engine::Hook<engine::GameObject*()> showUpdateWindow{"VersionManager.showUpdateWindow"};

    // True once the package's disk was copied, or its list adopted without a disk, in this process.
    static inline bool hasCopy = false;

    // The live update manager: the cached one, else the one on the "GameManager" object.
    static VersionManager* Instance();

    bool enableVFS = true;
    Step step_ = Step::Server;
    IUpdater* listener = nullptr;  // not owned; cleared when the update window goes
    // Makes `window` the listener and tells it the message, progress and version reported so far
    // (a check may get there before the window's first frame).
    void Attach(IUpdater* window);
    // m_Downloader and the _ fields keep the names scripts read them by.
    engine::Handle<engine::GameObject> m_Downloader;
    engine::Handle<engine::GameObject> dllDownloader;
    std::int32_t newResVersion = 0;
    VersionInfo _baseVerInfo;
    VersionInfo _updateVerInfo;
    VersionInfo _serverVerInfo;
    std::string fileNamePathInUpdatePath;
    // What the update reported last, for a listener that attaches later.
    std::optional<std::string> reportedMessage_;
    std::optional<float> reportedProgress_;
    std::optional<std::string> reportedVersion_;
    std::string tempFileNamePathInUpdatePath;
    std::string fileNamePathInBasePath;
    std::string extraPath;
    std::string extmpPath;
    std::string targetPath;
    engine::Handle<engine::GameObject> rootObj;
    bool _reachabilityChanged = false;

    Downloader* downloader() const { return downloader_.get(); }
    Downloader* patchDownloader() const { return dllDownloader_.get(); }
    NetworkMonitor* monitor() const { return monitor_.get(); }
    const std::vector<VFile>& versions() const { return versions_; }
    const std::string& updatePath() const { return updatePath_; }
    const std::string& basePath() const { return basePath_; }

    // ---- check and step decision --------------------------------------------------------
    void StartUpdate();
    void StopProcess();
    static std::int32_t GetVersion(const VersionInfo& dic, const std::string& key);
    void UpdateVersionFile(const std::string& verType, std::int32_t version);
    // The content server's address of a file: cdnUrl + "/" + filename (cdnUrl ends in "/").
    static std::string GetDownloadURL(const std::string& filename);
    static std::int32_t GetExtraVersion(const std::string& path);

    // IUpdater: forwarded to the listener; OnClear resets the update first.
    void OnStart() override;
    void OnMessage(const std::string& msg) override;
    void OnProgress(float progress) override;
    void OnVersion(const std::string& ver) override;
    void OnClear() override;

    // ---- copy, download and completion ----------------------------------------------------
    void AddDownload(const VFile& item, bool isApk, bool isDll);
    void StartDownload();
    void AdvanceDownload(const std::string& name);
    void OnUpdate(std::int64_t progress, std::int64_t size, float speed);
    void OnUpdateRes(std::int64_t progress, std::int64_t size);
    void OnComplete();
    void EnterGame();
    void CheckFileList();

    // ---- package and code patch -----------------------------------------------------------
    void DownloadSpecial(const std::string& fileName);
    void OnCompleteDll();
    void Quit();

    // ---- deferred update and reachability -------------------------------------------------
    void StartLaterUpdateDownload(std::int32_t updateType, const std::string& fileName);
    void CheckUpdateStep();
    void OnLaterUpdate(std::int64_t position, std::int64_t size, float speed);
    void OnCompleteLaterUpdate();
    void OnReachablityChanged(int reachability) override;

    // ---- damaged installed files ----------------------------------------------------------
    // Installed files were found damaged and dropped (they are fetched again): in game, a dialog
    // offers to fetch them now.
    void OnInstalledFilesDropped();

    // ---- update window ----------------------------------------------------------------------
    void ShowLoadingBg();
    void DestroyUpdateWindow();

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "VersionManager"; }

    // The step routines, run by the check routine (public for scripts and tools).
    engine::Routine RequestServerVerInfo();
    engine::Routine SetCurrentStep();
    engine::Routine RequestCopy();
    engine::Routine UpdateCopy(std::vector<VFile> versions, std::string basePath);
    engine::Routine RequestVersions();
    engine::Routine PrepareDownloads();
    engine::Routine ResetAssets();
    engine::Routine RoadDll();
    engine::Routine UpdateApk();

    // Copies the package's virtual disk `packaged` to `disk` in the data directory, if it is not
    // there yet; until then bundles are read from the package's disk. A copy that cannot be
    // written (no room, a file that cannot be made) shows the storage dialog: retry copies again,
    // quit quits. The outcome says how it ended (a package without a disk, or one that cannot be
    // read, is no storage failure: the caller decides).
    static engine::Routine CopyPackageDisk(std::string packaged, std::string disk,
                                           std::shared_ptr<PackageDiskCopy> result);

  private:
    // Declared first in each step routine: a failure that escapes the routine (a file that
    // cannot be written, a full storage) ends the check and offers the retry, where the update
    // would otherwise wait for ever for a step that never comes.
    class StepGuard {
      public:
        explicit StepGuard(VersionManager& manager);
        ~StepGuard();
        StepGuard(const StepGuard&) = delete;
        StepGuard& operator=(const StepGuard&) = delete;

      private:
        VersionManager& manager_;
        int exceptions_;
    };

    // ---- the check (VersionManager.cpp) ----------------------------------------------------
    engine::Routine StartUp();
    engine::Routine CheckRoutine();
    void StepFailed();
    void ShowCheckFailure();
    bool Stale(std::uint64_t generation) const { return generation != checkGeneration_; }
    // Ends the running check: it stops, and each of its routines ends at its next wait.
    void EndCheck();
    // SetCurrentStep hands the check back its turn after the code-patch step.
    void ResumeCheck();
    void StartSetCurrentStep();
    // Runs `fn` on the next frame, outside the download queue's own callbacks.
    void Defer(std::function<void()> fn);
    static void LoadLanguage();
    // Without the disk: true. With it: whether the update directory holds one.
    bool DiskInstalled() const;
    // The dropped files the player has not been told of, as one text; empty when there are none.
    std::string TakeDroppedText();
    // Loads the script bundles installed in the update directory, so that one found damaged is
    // fetched again before the game starts on it.
    void CheckScriptBundles();

    // ---- control files (ControlFiles.cpp) ----------------------------------------------------
    // The outcome of one fetch of a control file.
    struct ControlFetch {
        std::string error;   // empty: the answer is in the file
        long status = 0;     // the HTTP status of the answer
        bool stale = false;  // a newer check started meanwhile: the caller ends
    };
    // Fetches a control file ("version", "ver", the extra list, or the package's copy of one)
    // from `url` into `path` and waits for it. An older file at `path` goes first, so that what
    // is there afterwards is this answer or nothing.
    engine::Routine FetchControlFile(std::string url, std::string path, std::shared_ptr<ControlFetch> out);
    // Checks the detached signature of a list just fetched to `path` (published as `name`);
    // leaves `failure` empty when the list may be adopted, else says why not.
    engine::Routine CheckListSignature(std::string name, std::string path,
                                       std::shared_ptr<std::string> failure);
    // The dialog offered when a step of the check failed on the server's answer (`message`):
    // retrying starts a new check unless a newer one runs already; the other button quits.
    engine::Routine OfferRetry(std::string message, std::uint64_t generation);

    // ---- code patch (PatchStep.cpp) --------------------------------------------------------------
    void FinishPatchDownload();
    // Verifies and applies the installed patch (its version is the update directory's "dll");
    // one that fails is removed and the package's version recorded.
    void LoadInstalledPatch();
    // Where a new patch is downloaded to, beside the installed one.
    std::string PatchDownloadPath() const;
    bool VerifyPatch(const std::string& patchPath, std::int32_t dllVersion);
    void ApplyPatch(const std::string& patchPath);

    // ---- package resources (PackageCopy.cpp) ------------------------------------------------------
    // Removes loose files of the update directory whose bytes are not those of the adopted
    // list's record (older downloads under a newer package's list).
    void RemoveStaleLooseFiles(const std::vector<VFile>& adopted);

    // ---- the server's list (ResourceList.cpp) ------------------------------------------------------
    // Queues a file of the resource update, downloaded beside the installed one (StagedPath).
    void QueueForUpdate(const VFile& item);
    std::string StagedPath(const std::string& name) const;
    // Queues the extra files the server's extra list names and the installed one lacks.
    engine::Routine PrepareExtraFiles();
    struct ExtraCrcs {
        std::unordered_map<std::string, std::string> crcs;  // by name; empty without a CRC file
        bool refused = false;                               // queue nothing (logged)
        bool stale = false;
    };
    // Fetches the CRC-32s of the server's extra list at `version` from the file beside it. A
    // server without that file (an older build's tree) gives none; a file that cannot be fetched,
    // is not the publisher's or is malformed refuses the list.
    engine::Routine FetchExtraCrcs(std::int32_t version, std::shared_ptr<ExtraCrcs> out);

    // ---- completion (Completion.cpp) ---------------------------------------------------------------
    // Installs the server's list as the installed one, keeping the installed records of files
    // that were not downloaded; false when the list could not be installed at all.
    void InstallVersionList(const std::unordered_set<std::string>& notInstalled);
    // The completion as a routine: the files that arrived go in place a frame's share at a time
    // (a large update would otherwise hold one frame for all of them), then InstallDownloads.
    engine::Routine Install();
    // Empties the queue; a long list of finished downloads is let go of over the next frames.
    void ClearQueue();
    static engine::Routine Release(std::vector<std::shared_ptr<Download>> downloads);
    // The completion's work; raises when a file cannot be written (a full storage), leaving the
    // installed files, list and version as they were or as the install marker describes.
    void InstallDownloads();
    // A completion that failed: retry or quit; the installed state stays.
    void ShowInstallFailure(const std::string& reason);
    // Bytes the downloads and the merge need, and whether the storage has them (else a dialog
    // offers the retry); `size` is what is still to fetch.
    std::int64_t SpaceNeeded(std::int64_t size) const;
    static std::int64_t FreeSpace(const std::string& dir);

    // ---- deferred downloads and reachability (DeferredUpdate.cpp) ------------------------------------
    void ShowNetworkDialog();

    bool failureShown_ = false;
    bool droppedShown_ = false;
    engine::Routine installing_;
    engine::Handle<Downloader> downloader_;
    engine::Handle<Downloader> dllDownloader_;
    engine::Handle<NetworkMonitor> monitor_;
    std::string updatePath_;
    std::string basePath_;
    std::vector<VFile> versions_;
    engine::Routine checking_;
    engine::Routine resetAssets_;
    engine::Routine startRoutine_;

    bool updatePhaseOver_ = false;  // the window and the watcher are gone
    std::uint64_t checkGeneration_ = 0;
    std::uint64_t resumedGeneration_ = 0;  // the check that SetCurrentStep let go on
    std::uint64_t patchGeneration_ = 0;    // the check that started the patch download

    static inline engine::Handle<VersionManager> instance_;
};

}  // namespace moonport
