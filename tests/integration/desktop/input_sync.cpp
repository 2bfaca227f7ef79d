/*
 * Opens a private Xlib connection that listens on the root window, then answers two readiness
 * questions from the X server: whether a window's client has read all events queued for it before
 * a ping, and whether another client holds the pointer grab. ping sends one stamped _NET_WM_PING
 * and waits on the connection's socket for the matching reply, and pings chains such rounds. The
 * pointer checks try a grab on the same connection and release it at once when it succeeds.
 */
#include "input_sync.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <stdexcept>
#include <thread>

namespace zt::test {

using Clock = std::chrono::steady_clock;

InputSync::InputSync(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
    // The answer to a ping is sent to the root window with this mask.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip makes the root selection take effect before the constructor returns, so no
    // ping answer can arrive before it is selected.
    XSync(display_, False);
}

InputSync::~InputSync() { XCloseDisplay(display_); }

bool InputSync::ping(unsigned long window, std::chrono::milliseconds timeout) {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    // The timestamp field tells this ping's answer from a late one.
    const long stamp = static_cast<long>(++serial_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = stamp;
    e.xclient.data.l[2] = static_cast<long>(window);
    // With propagation off and an empty mask, the event goes only to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &e);
    XFlush(display_);

    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Every queued event is consumed; stale answers and structure notifications are dropped
        // here.
        while (XPending(display_) > 0) {
            XEvent got;
            XNextEvent(display_, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == stamp)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        // Waits until the socket is readable or the remaining time runs out; either way the loop
        // rechecks the queue and the deadline.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

bool InputSync::pings(unsigned long window, int rounds, std::chrono::milliseconds timeout) {
    for (int i = 0; i < rounds; ++i)
        if (!ping(window, timeout)) return false;
    return true;
}

bool InputSync::pointer_grabbed_elsewhere() {
    const int r = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync, None,
                               None, CurrentTime);
    // Success means nobody else held the pointer, so it is released and synced so that the program
    // can take it right away.
    if (r == GrabSuccess) {
        XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
    }
    // Other results such as GrabFrozen or GrabNotViewable count as not grabbed elsewhere.
    return r == AlreadyGrabbed;
}

bool InputSync::wait_pointer_grabbed_elsewhere(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pointer_grabbed_elsewhere()) return true;
        if (Clock::now() >= deadline) return false;
        // Our own grab lasts only a round trip; the program retries its grab every 25 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zt::test
