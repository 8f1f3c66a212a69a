#include "engine/content/AsyncOperation.h"

#include <algorithm>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine {

// Steps the running operations once per frame, before the components' Update, so that a load
// started in one frame is seen done by the next frame's Update.
class AsyncOperationQueue {
  public:
    // Running operations in start order; a slot is emptied when its operation is finished early.
    static std::vector<std::shared_ptr<AsyncOperation>>& Running() {
        static std::vector<std::shared_ptr<AsyncOperation>> running;
        return running;
    }

    static void Remove(AsyncOperation& op) {
        auto& running = Running();
        if (op.queued_ && op.queueIndex_ < running.size() && running[op.queueIndex_].get() == &op) {
            op.queued_ = false;
            running[op.queueIndex_].reset();
        }
    }

    static void EnsureHook() {
        static bool installed = false;
        if (!installed) {
            installed = true;
            Application::Instance().AddFrameHook(FramePhase::BeforeUpdate, [] { StepAll(); });
        }
    }

    static void StepOnce(AsyncOperation& op) {
        try {
            op.Step();
        } catch (const std::exception& e) {
            Log::Error(std::string("[Engine] Failed to run an asynchronous load: ") + e.what());
            op.Finish(e.what());
        }
    }

    static void StepAll() {
        auto& running = Running();
        if (running.empty()) {
            return;
        }
        long long frame = Time::frameCount();
        std::vector<std::shared_ptr<AsyncOperation>> snapshot;
        snapshot.reserve(running.size());
        for (auto& op : running) {
            if (op) {
                snapshot.push_back(op);
            }
        }
        std::stable_sort(snapshot.begin(), snapshot.end(),
                         [](auto& a, auto& b) { return a->priority > b->priority; });
        for (auto& op : snapshot) {
            if (!op->done_ && op->queued_ && op->startFrame_ < frame) {
                StepOnce(*op);
            }
        }
        // Operations started during the steps were appended; keep them, drop finished ones.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < running.size(); ++i) {
            auto& op = running[i];
            if (!op) {
                continue;
            }
            if (op->done_ || !op->queued_) {
                op->queued_ = false;
                continue;
            }
            op->queueIndex_ = kept;
            if (kept != i) {
                running[kept] = std::move(op);
            }
            ++kept;
        }
        running.resize(kept);
    }
};

AsyncOperation::AsyncOperation() = default;

AsyncOperation::~AsyncOperation() = default;

void AsyncOperation::Start(const std::shared_ptr<AsyncOperation>& operation) {
    AsyncOperationQueue::EnsureHook();
    operation->startFrame_ = Time::frameCount();
    operation->queued_ = true;
    operation->queueIndex_ = AsyncOperationQueue::Running().size();
    AsyncOperationQueue::Running().push_back(operation);
}

void AsyncOperation::OnCompleted(std::function<void(AsyncOperation&)> callback) {
    if (done_) {
        if (callback) {
            callback(*this);
        }
        return;
    }
    completed_ = std::move(callback);
}

void AsyncOperation::WaitForCompletion() {
    // Each step either finishes the operation or advances it; the bound only guards against a
    // step that never does.
    for (long long guard = 0; !done_ && CanCompleteNow() && guard < (1LL << 32); ++guard) {
        AsyncOperationQueue::StepOnce(*this);
    }
    if (done_ && queued_) {
        // Leave the queue now, so the queue does not keep the operation (and its result) alive.
        auto self = weak_from_this().lock();  // the queue may hold the last reference
        AsyncOperationQueue::Remove(*this);
    }
}

void AsyncOperation::SetProgress(float progress) {
    progress_ = std::clamp(progress, 0.0f, 1.0f);
}

void AsyncOperation::Finish(std::string error) {
    if (done_) {
        return;
    }
    done_ = true;
    progress_ = 1.0f;
    error_ = std::move(error);
    if (auto callback = std::move(completed_)) {
        completed_ = nullptr;
        try {
            callback(*this);
        } catch (const std::exception& e) {
            Log::Exception(std::string("[Engine] Failed to run the completion of an asynchronous load: ") +
                           e.what() + "\n" + CaptureStackTrace(1));
        }
    }
}

std::size_t AsyncOperation::RunningCount() {
    auto& running = AsyncOperationQueue::Running();
    return static_cast<std::size_t>(
        std::count_if(running.begin(), running.end(), [](auto& op) { return op && !op->done_; }));
}

void AsyncOperation::AbortAll() {
    auto running = std::move(AsyncOperationQueue::Running());
    AsyncOperationQueue::Running().clear();
    for (auto& op : running) {
        if (!op) {
            continue;
        }
        op->queued_ = false;
        if (!op->done_) {
            op->OnAbort();
        }
    }
}

}  // namespace engine
