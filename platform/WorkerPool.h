#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>

// A fixed set of threads that run queued jobs, first queued first started.
// The window hands its heavy library calls (decoding, detection, calibration,
// grid builds) to one so that it keeps answering; the batch front end uses one
// to put every core to work.
class WorkerPool {
public:
    // threads 0: one per core.
    explicit WorkerPool(unsigned threads = 0);
    // Jobs not yet started are dropped. Running jobs are waited for, unless
    // the pool was told to abandon them: a picture can sit in the detector
    // for minutes, and a closing window must not wait for it.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned threadCount() const;

    // job runs on one of the threads; the future gets its result, or the
    // exception it threw.
    template <class Job>
    auto run(Job job) -> std::future<decltype(job())>
    {
        using Result = decltype(job());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

    // The destructor then leaves running jobs to finish on their own; they
    // must hold everything they use.
    void abandonRunningJobsAtExit();

    // Jobs running in any pool of the process right now.
    static int jobsRunning();

private:
    void enqueue(std::function<void()> job);

    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// produce(0), produce(1), ... run on a pool, a few ahead of the one the caller
// takes next, and their results come back in index order: work is spread over
// every core while what the caller does with the results (show, tick, count,
// print) keeps the pictures' order. Once cancelled, no further produce call
// starts; one already running finishes and its result is dropped. ready, when
// given, is called on the worker's thread as soon as a result can be taken,
// so that a caller waiting in an event loop can wake at once.
template <class Result>
class OrderedResults {
public:
    // ahead: how many results may be produced before the caller takes them;
    // it bounds the memory they hold.
    OrderedResults(WorkerPool& pool, std::size_t count, std::size_t ahead,
                   std::function<Result(std::size_t)> produce, std::function<void()> ready = {})
        : pool_(pool), count_(count), ahead_(ahead == 0 ? 1 : ahead),
          produce_(std::make_shared<std::function<Result(std::size_t)>>(std::move(produce))),
          ready_(std::make_shared<std::function<void()>>(std::move(ready))),
          cancelled_(std::make_shared<std::atomic<bool>>(false))
    {
        refill();
    }
    ~OrderedResults() { cancel(); }
    OrderedResults(const OrderedResults&) = delete;
    OrderedResults& operator=(const OrderedResults&) = delete;

    // The index of the result takeNext gives next; count when all are taken.
    std::size_t nextIndex() const { return taken_; }
    bool nextReady() const
    {
        return !pending_.empty() &&
               pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Waits for the next result. Only while nextIndex() < count and not cancelled.
    Result takeNext()
    {
        std::future<Result> next = std::move(pending_.front());
        pending_.pop_front();
        ++taken_;
        refill();
        return next.get();
    }
    void cancel()
    {
        *cancelled_ = true;
        pending_.clear();  // a future from a packaged_task does not wait when dropped
    }
    bool cancelled() const { return *cancelled_; }

private:
    void refill()
    {
        while (!*cancelled_ && submitted_ < count_ && submitted_ < taken_ + ahead_) {
            const std::size_t index = submitted_++;
            // The job holds what it uses: a cancelled run may outlive this object.
            // A promise, not the pool's own future, so that ready is called
            // after the result is there to take.
            auto promise = std::make_shared<std::promise<Result>>();
            pending_.push_back(promise->get_future());
            pool_.run([produce = produce_, ready = ready_, cancelled = cancelled_, promise, index] {
                try {
                    promise->set_value(*cancelled ? Result() : (*produce)(index));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
                if (*ready && !*cancelled)
                    (*ready)();
            });
        }
    }

    WorkerPool& pool_;
    std::size_t count_;
    std::size_t ahead_;
    std::shared_ptr<std::function<Result(std::size_t)>> produce_;
    std::shared_ptr<std::function<void()>> ready_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    std::deque<std::future<Result>> pending_;
    std::size_t submitted_ = 0;
    std::size_t taken_ = 0;
};
