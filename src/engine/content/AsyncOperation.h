// An engine operation that runs over several frames (bundle, asset and scene loads): done flag,
// progress, scene activation hold and priority. The frame loop steps running operations once per
// frame, never in the frame they were started.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace engine {

class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
  public:
    AsyncOperation(const AsyncOperation&) = delete;
    AsyncOperation& operator=(const AsyncOperation&) = delete;
    virtual ~AsyncOperation();

    bool isDone() const { return done_; }
    float progress() const { return progress_; }
    // Why the operation failed (also logged); empty on success.
    const std::string& error() const { return error_; }

    // While false a scene load stops at progress 0.9 and does not finish.
    bool allowSceneActivation = true;
    // Running operations are stepped in order of priority, highest first.
    int priority = 0;

    // Called once when the operation finishes; at once when it already has.
    void OnCompleted(std::function<void(AsyncOperation&)> callback);

    // Finishes the operation now, without waiting for frames (what reading a result before it is
    // done does). A scene load held by allowSceneActivation stops at 0.9.
    void WaitForCompletion();

    // Operations still running.
    static std::size_t RunningCount();
    // Drops every running operation unfinished (tests and shutdown).
    static void AbortAll();

  protected:
    AsyncOperation();

    // Queues the operation; it is stepped from the next frame on.
    static void Start(const std::shared_ptr<AsyncOperation>& operation);
    // One step of work; calls Finish when the work is over.
    virtual void Step() = 0;
    // Whether WaitForCompletion may step further (false while a scene waits for activation).
    virtual bool CanCompleteNow() const { return true; }
    // Called when AbortAll drops the operation unfinished.
    virtual void OnAbort() {}

    void SetProgress(float progress);
    void Finish(std::string error = {});

  private:
    friend class AsyncOperationQueue;

    bool done_ = false;
    bool queued_ = false;
    std::size_t queueIndex_ = 0;
    long long startFrame_ = 0;
    float progress_ = 0;
    std::string error_;
    std::function<void(AsyncOperation&)> completed_;
};

}  // namespace engine
