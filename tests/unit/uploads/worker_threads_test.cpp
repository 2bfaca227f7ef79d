#include "app/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/wait.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// The owner's end must wait for work still under way: at program exit that is
// what keeps a late upload from running into torn-down libraries.
TEST(WorkerThreads, EndWaitsForRunningWork) {
    std::atomic<int> done{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    {
        WorkerThreads workers;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(workers.spawn([&done, gate] {
                gate.wait();
                // Not a wait for readiness: the work is still under way for this long
                // after the owner began to end, and the end must not return before it.
                std::this_thread::sleep_for(150ms);
                ++done;
            }));
        }
        EXPECT_EQ(workers.running(), 6u);
        release.set_value();
    }
    EXPECT_EQ(done.load(), 6);
}

TEST(WorkerThreads, FinishedThreadsStopCounting) {
    WorkerThreads workers;
    std::promise<void> release;
    ASSERT_TRUE(workers.spawn([] {}));
    ASSERT_TRUE(workers.spawn([gate = release.get_future().share()] { gate.wait(); }));
    EXPECT_TRUE(test::wait_until([&] { return workers.running() <= 1; }, 5s, "the first worker to end"));
    EXPECT_EQ(workers.running(), 1u);
    release.set_value();
    EXPECT_TRUE(test::wait_until([&] { return workers.running() == 0; }, 5s, "the held worker to end"));
}

}  // namespace
}  // namespace zt
