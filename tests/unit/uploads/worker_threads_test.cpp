#include "app/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zt {
namespace {

using namespace std::chrono_literals;

// The owner's end must wait for work still under way: at program exit that is
// what keeps a late upload from running into torn-down libraries.
TEST(WorkerThreads, EndWaitsForRunningWork) {
    std::atomic<int> done{0};
    {
        WorkerThreads workers;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(workers.spawn([&done] {
                std::this_thread::sleep_for(150ms);
                ++done;
            }));
        }
        EXPECT_EQ(workers.running(), 6u);
    }
    EXPECT_EQ(done.load(), 6);
}

TEST(WorkerThreads, FinishedThreadsStopCounting) {
    WorkerThreads workers;
    std::atomic<bool> release{false};
    ASSERT_TRUE(workers.spawn([] {}));
    ASSERT_TRUE(workers.spawn([&release] {
        while (!release) std::this_thread::sleep_for(1ms);
    }));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (workers.running() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(workers.running(), 1u);
    release = true;
    while (workers.running() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(workers.running(), 0u);
}

}  // namespace
}  // namespace zt
