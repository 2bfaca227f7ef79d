/*
 * Brings SVT-AV1's log file back into the debug log through one global Route. Each SvtLogUse
 * counts a user. Under one mutex, the first user starts a reader thread when a channel exists, and
 * the last one stops and joins it. The reader splits the bytes into lines and logs each line that
 * is not blank.
 */
#include "recording/svt_log_route.h"

#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/logging.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::webm";

class Route {
public:
    ~Route() { stop_reader(); }

    void acquire() {
        std::lock_guard lock(mutex_);
        // The count rises even without a channel, so release stays balanced; stop_reader then
        // finds nothing to join.
        if (users_++ == 0 && channel_) reader_ = std::jthread([this](std::stop_token stop) { read_until(stop); });
    }

    void release() {
        std::lock_guard lock(mutex_);
        if (--users_ == 0) stop_reader();
    }

    bool reader_running() {
        std::lock_guard lock(mutex_);
        return reader_.joinable();
    }

private:
    void stop_reader() {
        if (!reader_.joinable()) return;
        reader_.request_stop();
        // The reader may be blocked in read: request_stop alone would not wake it, and join would
        // wait.
        channel_->wake();
        reader_.join();
        reader_ = {};
    }

    // What the encoders wrote before the last use ended is still taken.
    void read_until(const std::stop_token& stop) {
        char buf[1024];
        while (!stop.stop_requested()) {
            const std::size_t n = channel_->read(buf, true);
            if (n > 0) take(std::string_view(buf, n));
        }
        // After the stop, non-blocking reads drain what is left until one returns 0.
        for (std::size_t n; (n = channel_->read(buf, false)) > 0;) take(std::string_view(buf, n));
    }

    void take(std::string_view bytes) {
        pending_.append(bytes);
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            // This is the line without its newline; trailing CR and spaces are cut next, so CR LF
            // endings are logged without the CR.
            std::string_view line(pending_.data(), end);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            if (!line.empty()) log::debug(kLog, "SVT-AV1", {{"says", std::string(line)}});
        }
    }

    const std::unique_ptr<SvtLogChannel> channel_ = open_svt_log_channel();
    std::mutex mutex_;
    int users_ = 0;
    std::jthread reader_;
    std::string pending_;  // a line not yet ended; only the reader touches it
};

// Made during static initialisation, before any thread runs (see open_svt_log_channel).
Route g_route;

}  // namespace

SvtLogUse::SvtLogUse() { g_route.acquire(); }
SvtLogUse::~SvtLogUse() { g_route.release(); }

bool svt_log_reader_running() { return g_route.reader_running(); }

}  // namespace zt
