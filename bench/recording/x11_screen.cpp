#include "x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstring>

namespace zt::bench {
namespace {
// Whole 32-bit pixels with restrict pointers, so the compiler vectorizes the swap.
void bgrx_to_rgba(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t p;
        std::memcpy(&p, src + 4 * k, 4);
        p = (p & 0x0000FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(dst + 4 * k, &p, 4);
    }
}
}  // namespace

struct ShmGrabber::Impl {
    Display* dpy = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    std::uint32_t width = 0, height = 0;
    ~Impl() {
        if (image) {
            XShmDetach(dpy, &shm);
            XDestroyImage(image);
            shmdt(shm.shmaddr);
            shmctl(shm.shmid, IPC_RMID, nullptr);
        }
        if (dpy) XCloseDisplay(dpy);
    }
};

std::unique_ptr<ShmGrabber> ShmGrabber::open(const std::string& display, std::uint32_t w, std::uint32_t h) {
    auto g = std::unique_ptr<ShmGrabber>(new ShmGrabber());
    g->impl_ = std::make_unique<Impl>();
    auto& i = *g->impl_;
    i.dpy = XOpenDisplay(display.c_str());
    if (!i.dpy || !XShmQueryExtension(i.dpy)) return nullptr;
    int screen = DefaultScreen(i.dpy);
    i.image = XShmCreateImage(i.dpy, DefaultVisual(i.dpy, screen), DefaultDepth(i.dpy, screen), ZPixmap, nullptr,
                              &i.shm, w, h);
    if (!i.image) return nullptr;
    i.shm.shmid = shmget(IPC_PRIVATE, std::size_t(i.image->bytes_per_line) * h, IPC_CREAT | 0600);
    void* addr = i.shm.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(i.shm.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        if (i.shm.shmid >= 0) shmctl(i.shm.shmid, IPC_RMID, nullptr);
        XDestroyImage(i.image);
        i.image = nullptr;
        return nullptr;
    }
    i.shm.shmaddr = i.image->data = static_cast<char*>(addr);
    i.shm.readOnly = False;
    XShmAttach(i.dpy, &i.shm);
    XSync(i.dpy, False);
    i.width = w;
    i.height = h;
    return g;
}

ShmGrabber::~ShmGrabber() = default;

Result<RgbaFrame> ShmGrabber::grab() {
    auto& i = *impl_;
    if (!XShmGetImage(i.dpy, DefaultRootWindow(i.dpy), i.image, 0, 0, AllPlanes)) return fail("XShmGetImage failed");
    RgbaFrame f{i.width, i.height, std::vector<std::uint8_t>(std::size_t(i.width) * i.height * 4)};
    for (std::uint32_t y = 0; y < i.height; ++y) {
        const auto* src = reinterpret_cast<const std::uint8_t*>(i.image->data) + std::size_t(y) * i.image->bytes_per_line;
        bgrx_to_rgba(src, f.rgba.data() + std::size_t(y) * i.width * 4, i.width);
    }
    return f;
}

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
