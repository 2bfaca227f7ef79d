#pragma once
// Owner of short-lived background threads (an area selection, a page grab, a
// model download...). When the owner goes, or on stop_and_join(), each thread's
// std::stop_token is signalled and every thread is joined, so none outlives it.
//
//   WorkThreads work;
//   work.start([](std::stop_token stop) { ... return early once stop is requested ... });
//
// Threads that have ended are joined on the next start(), so a long-lived owner
// does not pile up finished threads.
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace zt {

class WorkThreads {
public:
    WorkThreads() = default;
    ~WorkThreads() { stop_and_join(); }
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    // Runs fn(std::stop_token) on a thread of its own. False, and nothing runs, after
    // stop_and_join() began: work asked for during shutdown is dropped. Throws
    // std::system_error like std::jthread when no thread can be started.
    template <typename Fn>
    bool start(Fn fn) {
        // Declared before the lock, so ended threads are joined (and their work's
        // destructors run) after it is released.
        std::vector<Entry> finished;
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        std::erase_if(entries_, [&](Entry& e) {
            if (!e.done->load(std::memory_order_acquire)) return false;
            finished.push_back(std::move(e));
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        entries_.push_back({std::jthread([fn = std::move(fn), done](std::stop_token stop) mutable {
                                fn(std::move(stop));
                                done->store(true, std::memory_order_release);
                            }),
                            done});
        return true;
    }

    // Signals every thread to stop, then joins them all. Later start() calls do nothing.
    void stop_and_join() {
        std::vector<Entry> all;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            all.swap(entries_);
        }
        for (auto& e : all) e.thread.request_stop();
        for (auto& e : all) e.thread.join();
    }

    // Threads started and not yet seen ending (tests).
    std::size_t running() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : entries_) n += e.done->load(std::memory_order_acquire) ? 0 : 1;
        return n;
    }

private:
    struct Entry {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool stopping_ = false;
};

}  // namespace zt
