#pragma once
// SVT-AV1 1.4 has no log callback: it prints its banner and warnings to the file
// named by SVT_LOG_FILE, else to standard error, and opens that file once, at the
// first encoder. The route names a file whose lines come back into our log at debug
// level. Its reader thread runs while an encoder holds a use of the route, and is
// stopped and joined, after taking what was written, when the last use ends.
#include <cstddef>
#include <memory>
#include <span>

namespace zt {

// The platform's part of the route: the file SVT writes to, and its bytes coming back.
class SvtLogChannel {
public:
    virtual ~SvtLogChannel() = default;
    // The bytes written so far, at most into.size(). With `wait`, blocks until some
    // are there or wake() is called; 0 means woken, nothing ready, or the channel ended.
    virtual std::size_t read(std::span<char> into, bool wait) = 0;
    // Ends a read() waiting on another thread (or the next one, if none waits yet).
    virtual void wake() = 0;
};

// Called once, during static initialisation, before any thread runs: it may set
// SVT_LOG_FILE, and setenv races with threads reading the environment. Nothing when
// the user named a file of their own or the platform has no such channel.
std::unique_ptr<SvtLogChannel> open_svt_log_channel();

// Held by each encoder from before its handle is made until after it is freed.
class SvtLogUse {
public:
    SvtLogUse();
    ~SvtLogUse();
    SvtLogUse(const SvtLogUse&) = delete;
    SvtLogUse& operator=(const SvtLogUse&) = delete;
};

// Whether the reader thread runs now (for tests).
bool svt_log_reader_running();

}  // namespace zt
