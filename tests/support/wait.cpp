/*
 * Implements wait_until by polling the condition every 5 ms against the steady clock; on failure
 * it reports the elapsed time and what was awaited.
 */
#include "support/wait.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zt::test {

::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                                      std::string_view what) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + timeout;
    for (;;) {
        if (condition()) return ::testing::AssertionSuccess();
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (condition()) return ::testing::AssertionSuccess();
    // The reported time is measured, so it can exceed the timeout by up to one sleep plus the time
    // the condition itself takes.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return ::testing::AssertionFailure() << "timed out after " << waited.count() << " ms waiting for "
                                         << std::string(what);
}

}  // namespace zt::test
