/*
 * Runs Store::sweep on a thread of its own once per interval. A failed pass is logged as a warning
 * and left for the next pass, and a pass that removed items logs their count. The destructor's
 * stop request ends the wait early.
 */
#include "server/sweeper.h"

#include <condition_variable>
#include <mutex>

#include "common/logging.h"

namespace zt::server {

namespace {
constexpr std::string_view kTarget = "Zorvik_Tavolin::server";
}

void sweep_once(Store& store, UtcTime now) {
    auto removed = store.sweep(now);
    if (!removed) {
        log::warn(kTarget, "Sweep of expired items failed", {{"error", removed.error().chain()}});
    } else if (*removed > 0) {
        log::info(kTarget, "Expired items removed", {{"count", std::to_string(*removed)}});
    }
}

Sweeper::Sweeper(Store& store, Clock clock, std::chrono::seconds interval)
    : thread_([&store, clock = std::move(clock), interval](std::stop_token stop) {
          // Local to the thread and never notified; they exist only so that wait_for can sleep for
          // the interval and still be woken by the stop token.
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          while (!stop.stop_requested()) {
              // Returns early (true) when a stop is requested.
              if (cv.wait_for(lock, stop, interval, [] { return false; })) break;
              // Covers a stop that arrives just as the interval runs out, so no sweep starts then.
              if (stop.stop_requested()) break;
              sweep_once(store, clock());
          }
      }) {}

Sweeper::~Sweeper() {
    // Waking the wait through the stop token means destruction does not sit out the rest of an
    // interval.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace zt::server
