#pragma once
// Owner of the short-lived worker threads (uploads, health checks). Each thread
// ends by itself after one request; the owner only makes sure none is still
// running when the program's libraries are torn down at exit.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"

namespace zt {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Waits for every thread still running: a request ends within its own time-out.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a thread of its own. Fails (and `work` never runs) when the
    // system refuses another thread.
    Result<> spawn(std::function<void()> work);
    // Threads started and not yet finished.
    std::size_t running() const;

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };
    // Joins the threads that are done, so the list does not grow with every request.
    void reap_locked();

    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

// The program's workers. Set up after the HTTP library's own start-up, so that at
// exit the threads are joined before that library's exit handlers run and before
// the logger goes.
WorkerThreads& program_workers();

}  // namespace zt
