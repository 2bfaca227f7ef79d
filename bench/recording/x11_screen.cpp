#include "x11_screen.h"

#include <X11/Xlib.h>

#include <chrono>

namespace zt::bench {

ScreenAnimator::ScreenAnimator(const std::string& display, std::uint32_t w, std::uint32_t h) {
    thread_ = std::thread([this, display, w, h] {
        Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy) return;
        Window root = DefaultRootWindow(dpy);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        auto next = std::chrono::steady_clock::now();
        for (unsigned frame = 0; !stop_; ++frame) {
            // A slowly scrolling set of bars, like text in a scrolled window, plus a moving box.
            for (unsigned row = 0; row < h; row += 24) {
                unsigned shade = (row / 24 + frame / 3) % 8;
                XSetForeground(dpy, gc, 0x202020 + shade * 0x181818);
                XFillRectangle(dpy, root, gc, 0, static_cast<int>(row), w, 24);
                XSetForeground(dpy, gc, 0xE0E0E0 - shade * 0x101010);
                XFillRectangle(dpy, root, gc, 40, static_cast<int>(row) + 6, (row * 37 + frame * 5) % (w - 80), 12);
            }
            XSetForeground(dpy, gc, 0xD04020);
            XFillRectangle(dpy, root, gc, static_cast<int>((frame * 9) % (w - 200)), static_cast<int>((frame * 4) % (h - 200)),
                           200, 200);
            XFlush(dpy);
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    });
}

ScreenAnimator::~ScreenAnimator() {
    stop_ = true;
    thread_.join();
}

}  // namespace zt::bench
