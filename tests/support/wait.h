#pragma once
// Waiting for something a test can observe (a file, a log line, a window, a counter)
// instead of sleeping for a guessed time.
//
//     ASSERT_TRUE(wait_until([&] { return fs::exists(path); }, 10s, "the config file"));
//
// On time-out the result's message says what was awaited and for how long, which
// ASSERT_TRUE / EXPECT_TRUE print. Callers include <gtest/gtest.h> for the result type;
// it stays out of this header so that it can follow Xlib's (whose None and Bool macros
// break GoogleTest's headers).
#include <chrono>
#include <functional>
#include <string_view>

namespace testing {
class AssertionResult;
}

namespace zt::test {

// Polls `condition` every few milliseconds until it holds or `timeout` passes; the
// condition is checked once more at the deadline, so a slow poll never loses a late success.
::testing::AssertionResult wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                                      std::string_view what = "the condition");

}  // namespace zt::test
