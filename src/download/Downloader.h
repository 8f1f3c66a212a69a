// The download queue: runs its downloads a few at a time, samples progress and speed for the
// update window, restarts stalled transfers and lets a file the game needs now jump the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/Download.h"
#include "engine/core/Component.h"

namespace moonport {

// A component advanced by its per-frame Update while running. A download that learns its length
// from the answer finds its queue by the object name (kObjectName, or kDllObjectName for the code
// patch). Main-thread only.
//
// The transfers run on the HTTP service's worker thread in the queue's lane (at most
// maxDownloads at once). The queue hands the lane the next waiting files ahead of time, so a
// transfer starts the moment one ends; each frame it takes in, in queue order, every file that
// ended (within a time budget) and starts the next ones, so one frame may see many files end.
// Its per-frame work does not depend on the number of files.
class Downloader : public engine::Component {
  public:
    static constexpr float BYTES_2_MB = 1.0f / 1048576.0f;
    static constexpr const char* kObjectName = "Downloader";
    static constexpr const char* kDllObjectName = "dllDownloader";

    using UpdateCallback = std::function<void(std::int64_t position, std::int64_t size, float speed)>;

    // Limits start at their build settings.
    Downloader();
    ~Downloader() override;

    std::int32_t maxDownloads;         // downloads in flight at once
    UpdateCallback onUpdate;           // progress report at each speed sample
    std::function<void()> onFinished;  // every download has ended
    float sampleTime;                  // shortest interval between speed samples, seconds
    float checkTime;                   // seconds without a fast sample before a stall restart
    float nowCheckTime = 0;            // seconds since the last fast sample (or restart)
    std::int32_t limitSpeed;           // bytes per second that count as progress
    std::int32_t restartNum = 0;       // downloads re-queued by the last restart
    bool isRecover = false;            // a stall window is open
    std::int32_t recoverNum;           // stall restarts left in the window
    std::int64_t size = 0;             // bytes still to fetch when the downloads were queued
    std::int64_t position = 0;         // bytes fetched since then
    float speed = 0;                   // last sampled speed, bytes per second
    bool isDownloadApk = false;        // the queue holds the package or code-patch download
    bool apkHasSetLen = false;         // its length has arrived

    // All downloads in queue order; a download's id is its position once it has started.
    const std::vector<std::shared_ptr<Download>>& downloads() const { return downloads_; }
    // The downloads in flight.
    const std::vector<std::shared_ptr<Download>>& progressing() const { return progressing_; }
    // The queue is running (started and not yet ended or stopped).
    bool isRunning() const { return running_; }

    // Appends a verified download; `size` grows by len less what its temporary file holds.
    void AddDownload(const std::string& url, const std::string& filename, const std::string& savePath,
                     const std::string& hash, std::int64_t len);
    // Appends the package or code-patch download, whose length comes with the answer (SetSize).
    void AddApkDownload(const std::string& url, const std::string& filename, const std::string& savePath,
                        const std::string& hash, std::int64_t len);
    void SetSize(Download& download, std::int64_t n);

    void StartDownload();
    // Re-queues fresh clones of the transfers in flight (they resume from their temporary files)
    // and fills the free slots with the next waiting downloads.
    void Restart();
    // Pauses: nothing more is started or advanced; transfers in flight are not cancelled.
    void Stop();
    // Cancels the transfers in flight without reporting and forgets every download. They are
    // handed back, so a caller may let go of a long list a part at a time.
    std::vector<std::shared_ptr<Download>> Clear();
    // Moves the first waiting download called `name` to just after the ones already started
    // (after any advanced before it); nothing for a name that has started or is unknown.
    void AdvanceDownload(const std::string& name);
    std::int64_t GetDownloadSize() const;
    void ReSetRecoverData();

    static std::string GetDisplaySpeed(float speed);
    static std::string GetDisplaySize(std::int64_t bytes);

    void Update() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "Downloader"; }

  private:
    std::shared_ptr<Download> MakeDownload(const std::string& url, const std::string& filename,
                                           const std::string& savePath, const std::string& hash,
                                           std::int64_t len);
    // The completion of every download, after success and after the final failure alike.
    void OnFinished(Download& download);
    // Queues the download at downloadIndex_ to start on the next frame.
    void QueueNext();
    void CancelInFlight();
    // Counts a stall against each transfer in flight and gives up those out of attempts; true
    // when no download is left.
    bool GiveUpStalled();
    // Starts what waits in toStart_, takes in what the transfers reported and drops the
    // downloads that ended, until nothing new starts or the frame's budget is spent.
    void AdvanceTransfers();
    // Hands the lane the next waiting files, up to the prefetch bound.
    void Prefetch();
    // Withdraws the files handed over ahead of time (the order or the queue changed): with
    // `underWay` also those whose transfers have started (a stall, or the queue is cleared);
    // otherwise those go on and are taken over when their turn comes.
    void WithdrawPrefetched(bool underWay);
    // A download joins or leaves the downloads in flight, whose progress is summed live.
    void EnterProgressing(const std::shared_ptr<Download>& download);
    void LeaveProgressing(const Download& download);
    static float Now();

    std::shared_ptr<engine::RequestLane> lane_;
    std::int32_t prefetchFiles_;
    std::int32_t frameBudgetMs_;
    std::int32_t prefetchIndex_ = 0;  // downloads before this position were handed to the lane
    // Sum of position - len over the downloads not in flight.
    std::int64_t settledFetched_ = 0;
    float checkStartTime_ = 0;  // start of the current stall count
    float queueStartTime_ = 0;  // when StartDownload was called
    std::vector<std::shared_ptr<Download>> downloads_;
    std::vector<std::shared_ptr<Download>> toStart_;
    std::vector<std::shared_ptr<Download>> progressing_;
    std::int32_t finishedIndex_ = 0;
    std::int32_t downloadIndex_ = 0;
    std::int32_t advanceIndex_ = 0;
    float startTime_ = 0;
    float lastTime_ = 0;
    std::int64_t lastSize_ = 0;
    float recoverTime_;
    std::int32_t recoverNumStart_;
    float recoverStartTime_ = 0;
    float recoverLastTime_ = 0;
    bool running_ = false;
};

}  // namespace moonport
