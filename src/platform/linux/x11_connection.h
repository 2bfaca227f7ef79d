#pragma once
// One Xlib connection owned by one object. Xlib's defaults end the whole process
// when the server goes away or a request fails; this owner turns both into state
// the caller can read, so a lost display ends a grab or an overlay, not the program.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace zt::platform::x11 {

class Connection {
public:
    // Opens $DISPLAY (or `name` when given).
    static Result<Connection> open(const char* name = nullptr);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Display* get() const { return display_; }
    // True once the server connection failed; every later request is a no-op.
    bool broken() const;

private:
    struct Shared;
    Connection(Display* display, Shared* shared) : display_(display), shared_(shared) {}
    void reset();

    Display* display_ = nullptr;
    // Heap-held so its address stays valid for Xlib's exit handler across moves.
    Shared* shared_ = nullptr;
};

// Collects protocol errors of one display while it lives (nests per thread is not
// supported: one trap per display at a time). Errors of other displays go on to
// whatever handler was installed before ours.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Flushes pending requests, then reports the first error code seen (0 = none).
    int sync_and_take();
    // The first error code seen since the last take, without a round trip: enough after
    // a request that waits for its reply.
    int take();

private:
    Display* display_;
};

// Where the primary monitor sits on the root window: XRandR's primary output, else
// its first active output, else the whole root window. Sides are at least 1.
struct MonitorGeometry {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 1;
    uint32_t height = 1;
};
MonitorGeometry primary_monitor(Display* display);

}  // namespace zt::platform::x11
