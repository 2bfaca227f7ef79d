#include "app/worker_threads.h"

#include <system_error>

#include "storage/server_client.h"

namespace zt {

WorkerThreads::~WorkerThreads() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) {
        if (w.thread.joinable()) w.thread.join();
    }
}

Result<> WorkerThreads::spawn(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    reap_locked();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([work = std::move(work), finished] {
            work();
            finished->store(true, std::memory_order_release);
        });
        workers_.push_back(Worker{std::move(finished), std::move(thread)});
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

std::size_t WorkerThreads::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& w : workers_) n += w.finished->load(std::memory_order_acquire) ? 0 : 1;
    return n;
}

void WorkerThreads::reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

WorkerThreads& program_workers() {
    // Static objects end in the reverse order of their set-up, exit handlers
    // included: the HTTP library (and the TLS library under it) registers its
    // clean-up when it starts, so it starts first and is cleaned up after the
    // last worker is joined. Its outcome does not matter here; every worker
    // builds its own client and reports a failure itself.
    static const bool http_started = static_cast<bool>(build_client({}, {}));
    (void)http_started;
    static WorkerThreads workers;
    return workers;
}

}  // namespace zt
