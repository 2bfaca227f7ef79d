#include "common/work_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/wait.h"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Work that blocks until its stop token fires, as an open overlay does.
void wait_for_stop(std::stop_token stop, std::atomic<int>& started, std::atomic<int>& ended) {
    started.fetch_add(1);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    ended.fetch_add(1);
}

TEST(WorkThreads, OwnerStopsAndJoinsEveryThreadWhenItGoes) {
    std::atomic<int> started{0}, ended{0};
    {
        WorkThreads work;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(work.start([&](std::stop_token stop) { wait_for_stop(stop, started, ended); }));
        }
        ASSERT_TRUE(test::wait_until([&] { return started.load() == 3; }, 5s, "three threads to start"));
        EXPECT_EQ(work.running(), 3u);
        EXPECT_EQ(ended.load(), 0);
    }
    EXPECT_EQ(ended.load(), 3);  // all of them, before the destructor returned
}

TEST(WorkThreads, NothingStartsOnceStopped) {
    std::atomic<int> started{0}, ended{0};
    WorkThreads work;
    ASSERT_TRUE(work.start([&](std::stop_token stop) { wait_for_stop(stop, started, ended); }));
    work.stop_and_join();
    EXPECT_EQ(ended.load(), 1);
    // Work asked for while the program is ending would run on unowned.
    EXPECT_FALSE(work.start([&](std::stop_token) { started.fetch_add(1); }));
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(work.running(), 0u);
}

}  // namespace
}  // namespace zt
