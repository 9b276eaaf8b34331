/*
 * Runs queued jobs on a fixed set of threads. enqueue puts a job at the back of the queue and
 * wakes one thread, which takes the front job and runs it with the lock released. The queue and
 * both flags change only under the mutex. The destructor sets stopping, which an idle thread sees
 * at once and a busy one after its job.
 */
#include "platform/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

std::atomic<int> runningJobs{0};

}  // namespace

// Held by the pool and by each of its threads, so that an abandoned thread
// never reaches into a destroyed pool.
struct WorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    bool abandon = false;
    std::vector<std::thread> threads;
};

WorkerPool::WorkerPool(unsigned threads) : shared_(std::make_shared<Shared>())
{
    // hardware_concurrency may return 0 when the count is unknown; max still gives one thread.
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
        shared_->threads.emplace_back([shared = shared_] {
            // Named, so that top -H tells the workers from the window's thread.
            pthread_setname_np(pthread_self(), "orvelle-worker");
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(shared->mutex);
                    shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
                    // The wait also ends for a stop with an empty queue, so front() below is
                    // reached only when a job is there.
                    if (shared->stopping)
                        return;
                    job = std::move(shared->queue.front());
                    shared->queue.pop_front();
                }
                ++runningJobs;
                job();
                --runningJobs;
            }
        });
    }
}

WorkerPool::~WorkerPool()
{
    bool abandon = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        // A job dropped here takes its packaged_task with it, so a future from run throws
        // broken_promise instead of waiting forever.
        shared_->queue.clear();
        abandon = shared_->abandon;
    }
    // Every idle thread has to wake and see stopping, or its join would not return.
    shared_->wake.notify_all();
    for (std::thread& thread : shared_->threads) {
        if (abandon)
            thread.detach();
        else
            thread.join();
    }
}

unsigned WorkerPool::threadCount() const
{
    return static_cast<unsigned>(shared_->threads.size());
}

void WorkerPool::abandonRunningJobsAtExit()
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandon = true;
}

int WorkerPool::jobsRunning()
{
    return runningJobs;
}

void WorkerPool::enqueue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->queue.push_back(std::move(job));
    }
    shared_->wake.notify_one();
}
