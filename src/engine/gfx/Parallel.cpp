/*
 * Runs one job at a time, cut into chunks, on a fixed set of threads plus the caller. RunParallel
 * picks the chunk count, or calls the function directly when one thread is enough. Run publishes
 * the job under mutex_, wakes the workers, claims chunks itself and then waits for those still
 * running elsewhere. The pool is built on first use and joins its threads when destroyed.
 */
#include "engine/gfx/Parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::render {
namespace {

// Workers wait for a job generation number; each claims chunks until none are left.
class Pool {
  public:
    Pool() {
        unsigned hw = std::thread::hardware_concurrency();
        // An unknown core count (0) counts as 1, and the caller takes one place: 16 cores give 7
        // workers, 1 core gives none.
        int workers = static_cast<int>(std::clamp(hw == 0 ? 1u : hw, 1u, 8u)) - 1;
        for (int i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { Work(); });
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so a worker between testing the condition and going to sleep
            // cannot miss the wake-up.
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    void Run(int count, int chunks, detail::RangeFn fn, void* context) {
        // Held until the job ends, so a second caller cannot overwrite the job fields while chunks
        // still use them.
        std::unique_lock run(runMutex_);
        {
            std::lock_guard lock(mutex_);
            fn_ = fn;
            context_ = context;
            count_ = count;
            chunks_ = chunks;
            next_ = 0;
            pending_ = chunks;
            ++generation_;
        }
        wake_.notify_all();
        ClaimAll();
        std::unique_lock lock(mutex_);
        // Waits for finished chunks, not just claimed ones: context may point into the caller's
        // stack, which must outlive the last fn_ call.
        done_.wait(lock, [this] { return pending_ == 0; });
    }

  private:
    void ClaimAll() {
        for (;;) {
            int chunk;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= chunks_) {
                    return;
                }
                chunk = next_++;
            }
            // Each end is the next chunk's begin, so there are no gaps or overlaps: 10 items in 3
            // chunks give 0-3, 3-6 and 6-10. The 64-bit product avoids overflow. The job fields
            // can be read unlocked because this chunk is still pending.
            int begin = static_cast<int>(static_cast<long long>(count_) * chunk / chunks_);
            int end = static_cast<int>(static_cast<long long>(count_) * (chunk + 1) / chunks_);
            fn_(context_, begin, end);
            bool last;
            {
                std::lock_guard lock(mutex_);
                last = --pending_ == 0;
            }
            if (last) {
                done_.notify_all();
            }
        }
    }

    void Work() {
        unsigned long long seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // Comparing generations lets a worker that was busy or late when notified still
                // join the current job.
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) {
                    return;
                }
                seen = generation_;
            }
            ClaimAll();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex runMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    detail::RangeFn fn_ = nullptr;
    void* context_ = nullptr;
    int count_ = 0;
    int chunks_ = 0;
    int next_ = 0;
    int pending_ = 0;
    unsigned long long generation_ = 0;
    bool stop_ = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

}  // namespace

int ParallelThreadCount() {
    return ThePool().size();
}

namespace detail {

void RunParallel(int count, int minPerThread, int maxThreads, RangeFn fn, void* context) {
    if (count <= 0) {
        return;
    }
    int threads = maxThreads > 0 ? std::min(maxThreads, ParallelThreadCount()) : ParallelThreadCount();
    // The inner max avoids dividing by zero. 100 items at 30 per thread give 3 threads on a pool
    // of at least that size, and so 9 chunks below.
    threads = std::min(threads, std::max(1, count / std::max(1, minPerThread)));
    if (threads <= 1) {
        fn(context, 0, count);
        return;
    }
    // A few chunks per thread even out uneven rows and busy cores.
    ThePool().Run(count, std::min(count, threads * 3), fn, context);
}

}  // namespace detail
}  // namespace engine::render
