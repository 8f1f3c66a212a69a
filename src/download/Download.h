// One resumable download into the update directory: it appends to savePath + ".tmp" with a
// ranged request (the engine writes the body and keeps its CRC-32 on the worker thread), checks
// length and CRC-32, moves the file into place and retries a failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/Bytes.h"
#include "engine/io/Request.h"

namespace moonport {

// The object is the receiver of its own request. Main-thread only: the receiver callbacks,
// Update and Start all run between frames. Always held by std::shared_ptr, since a
// completion callback may drop the last owner while the download is still reporting.
class Download : public engine::FileReceiver, public std::enable_shared_from_this<Download> {
  public:
    // Called once when the download ends for good, successfully (error empty) or not.
    using Completed = std::function<void(Download& download)>;

    Download() = default;
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    ~Download() override;

    std::int32_t id = 0;   // position in the queue's list
    std::string error;     // last error; empty means none
    std::int64_t len = 0;  // expected size (package and code patch: taken from the answer)
    std::string hash;      // expected CRC-32 as hex text
    std::string url;
    std::int64_t position = 0;  // bytes present in the temporary file
    std::string name;           // the version record's name
    bool isApk = false;         // the application package
    bool isDll = false;         // the code patch
    bool isExtra = false;       // an extra file: its CRC-32 is checked only when `hash` is given
    bool received = false;      // the package's or patch's length has been taken
    // Put in place by the update's completion (a completion cut off by a full storage is retried
    // with it); kept here so the completion looks nothing up by name.
    bool placed = false;
    // The longest answer accepted for a package or patch, whose length comes with the answer;
    // -1: no limit. Other files never grow past `len`.
    std::int64_t maxLen = -1;
    std::int32_t retryTime = 0;
    std::string savePath;
    Completed completed;
    // The queue's lane: its transfers share the slots, and one prefetched for this file is
    // taken over by Start.
    std::shared_ptr<engine::RequestLane> lane;

    std::string tempPath() const { return savePath + ".tmp"; }
    // The last attempt has been torn down.
    bool finished() const { return finished_; }
    // A request (or the check of a complete temporary file) is under way.
    bool running() const { return running_; }
    // The checked file was moved over savePath by this download (recorded as it happened, so
    // the install needs no look at the file system).
    bool arrived() const { return arrived_; }

    // Begins or resumes from the temporary file; does nothing while running.
    void Start();
    // The per-frame check while running: ends an attempt whose request failed or came up short.
    void Update();
    // Tears the attempt down; unless `stop`, verifies and finishes, retries or gives up.
    // With `stop` the temporary file stays for a later resume and nothing is reported.
    void Complete(bool stop);
    void Retry();
    // Not running, finished, the file closed, the request aborted and released.
    void Dispose();
    // Verifies the temporary file and, when it passes, moves it over savePath and reports.
    void CheckError();
    // A stall restart of the queue counts as a failed attempt: true while attempts remain.
    bool CountStall();
    // Ends the download for good with `reason`, keeping its temporary file (its bytes are sound)
    // and reporting once.
    void GiveUp(const std::string& reason);
    // A fresh download of the same file (id, hash, url, len, savePath, completed, name) that
    // keeps what kind of file it is (package, code patch, extra, length taken) and the attempts
    // made so far; progress starts over.
    std::shared_ptr<Download> Clone() const;
    float GetProgress() const;
    std::string ToString() const;
    // The error dialog; whichever button closes it ends the application.
    void ErrorShow() const;

    // How the service is asked to append to the temporary file (also for prefetching it).
    engine::FileResumeOptions ResumeOptions() const;

    void OnRestartedFromZero() override;
    void OnContentLength(std::uint64_t length) override;
    bool OnWritten(std::uint64_t length) override;
    void OnComplete() override;

  private:
    // The package's or patch's length is known only once its answer arrived.
    bool LengthKnown() const { return !(isApk || isDll) || received; }
    // Ends the attempt because the request failed: an HTTP error answer discards the temporary
    // file, a broken transfer keeps it so the next attempt resumes where this one stopped.
    void FailAttempt(const std::string& requestError);
    // Ends the attempt when the file would grow past what it may hold; true when it did.
    bool RefuseLength(std::int64_t length);
    // The CRC-32 text of the temporary file: the one the transfer kept when it wrote the whole
    // file, otherwise read from the file.
    std::string TempFileHash(const std::string& temp) const;

    std::shared_ptr<engine::Request> request_;
    bool running_ = false;
    bool finished_ = false;
    bool arrived_ = false;
    // The temporary file holds a sound prefix of the file after this attempt's error.
    bool keepTemp_ = false;
    // The CRC-32 register over the whole temporary file, kept by this attempt's transfer.
    bool crcKnown_ = false;
    std::uint32_t crc_ = 0;
};

}  // namespace moonport
