#include "platform/api/area_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "platform/linux/x11_connection.h"

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::capture::fast_overlay";
constexpr const char* kWindowClass = "PelorinFastOverlayWnd";

// The frame the caller paints into, shown with one XShmPutImage (or XPutImage) per paint.
class FrameImage {
public:
    FrameImage(Display* display, x11::ErrorTrap& trap, uint32_t width, uint32_t height) : display_(display) {
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        const int depth = DefaultDepth(display, screen);
        if (ImageByteOrder(display) == LSBFirst && XShmQueryExtension(display)) {
            image_ = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm_, width, height);
            if (image_ != nullptr && attach(trap, static_cast<size_t>(image_->bytes_per_line) * height)) {
                image_->data = shm_.shmaddr;
                use_shm_ = true;
            } else if (image_ != nullptr) {
                XDestroyImage(image_);
                image_ = nullptr;
            }
        }
        if (image_ == nullptr) {
            heap_.resize(size_t{width} * height);
            image_ = XCreateImage(display, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(heap_.data()), width,
                                  height, 32, static_cast<int>(width * 4));
            if (image_ != nullptr) image_->byte_order = LSBFirst;  // Xlib swaps for a big-endian server
        }
    }
    ~FrameImage() {
        if (image_ != nullptr) {
            image_->data = nullptr;  // owned by the segment or heap_
            XDestroyImage(image_);
        }
        if (use_shm_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            shmdt(shm_.shmaddr);
        }
    }
    FrameImage(const FrameImage&) = delete;
    FrameImage& operator=(const FrameImage&) = delete;

    // Our painters write 0xXXRRGGBB words: the frame must be exactly that.
    bool usable() const {
        return image_ != nullptr && image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
               image_->green_mask == 0x00ff00 && image_->blue_mask == 0x0000ff &&
               image_->bytes_per_line == image_->width * 4;
    }
    std::span<uint32_t> pixels() {
        return {reinterpret_cast<uint32_t*>(image_->data), static_cast<size_t>(image_->width) * image_->height};
    }
    void show(Window window, GC gc) {
        if (use_shm_)
            XShmPutImage(display_, window, gc, image_, 0, 0, 0, 0, image_->width, image_->height, False);
        else
            XPutImage(display_, window, gc, image_, 0, 0, 0, 0, image_->width, image_->height);
        // The server reads the segment after we return: wait before painting into it again.
        XSync(display_, False);
    }

private:
    bool attach(x11::ErrorTrap& trap, size_t bytes) {
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return false;
        void* address = shmat(shm_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            return false;
        }
        shm_.shmaddr = static_cast<char*>(address);
        shm_.readOnly = False;
        trap.sync_and_take();
        XShmAttach(display_, &shm_);
        const bool ok = trap.sync_and_take() == 0;
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!ok) shmdt(shm_.shmaddr);
        return ok;
    }

    Display* display_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool use_shm_ = false;
    std::vector<uint32_t> heap_;
};

// The window and what hangs on it, released in reverse order of creation.
class OverlayWindow {
public:
    OverlayWindow(Display* display, const x11::MonitorGeometry& monitor, uint32_t width, uint32_t height)
        : display_(display) {
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;  // no window manager decoration or placement
        attrs.background_pixmap = None;  // the server paints nothing before our first frame
        attrs.backing_store = NotUseful;
        attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                           StructureNotifyMask;
        cursor_ = XCreateFontCursor(display, XC_crosshair);
        attrs.cursor = cursor_;
        window_ = XCreateWindow(display, RootWindow(display, screen), monitor.x, monitor.y, width, height, 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWEventMask | CWCursor, &attrs);
        if (window_ == 0) return;
        XClassHint hint{const_cast<char*>(kWindowClass), const_cast<char*>(kWindowClass)};
        XSetClassHint(display, window_, &hint);
        XStoreName(display, window_, kWindowClass);
        gc_ = XCreateGC(display, window_, 0, nullptr);
    }
    ~OverlayWindow() {
        if (grabbed_pointer_) XUngrabPointer(display_, CurrentTime);
        if (grabbed_keyboard_) XUngrabKeyboard(display_, CurrentTime);
        if (gc_ != nullptr) XFreeGC(display_, gc_);
        if (window_ != 0) XDestroyWindow(display_, window_);
        if (cursor_ != 0) XFreeCursor(display_, cursor_);
        XSync(display_, False);
    }
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;

    Window id() const { return window_; }
    GC gc() const { return gc_; }

    // Another client may hold a grab for a moment (a menu closing): retry briefly, then go
    // on without; the window still covers the screen and receives the pointer.
    void grab_input() {
        for (int attempt = 0; attempt < 40 && !(grabbed_pointer_ && grabbed_keyboard_); ++attempt) {
            if (!grabbed_pointer_)
                grabbed_pointer_ = XGrabPointer(display_, window_, False,
                                                ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                                GrabModeAsync, GrabModeAsync, window_, cursor_,
                                                CurrentTime) == GrabSuccess;
            if (!grabbed_keyboard_)
                grabbed_keyboard_ =
                    XGrabKeyboard(display_, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            if (!(grabbed_pointer_ && grabbed_keyboard_)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!grabbed_keyboard_) XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        if (!grabbed_pointer_ || !grabbed_keyboard_)
            log::warn(kLog, "overlay runs without an input grab",
                      {{"pointer", grabbed_pointer_ ? "yes" : "no"}, {"keyboard", grabbed_keyboard_ ? "yes" : "no"}});
    }

private:
    Display* display_;
    Window window_ = 0;
    Cursor cursor_ = 0;
    GC gc_ = nullptr;
    bool grabbed_pointer_ = false;
    bool grabbed_keyboard_ = false;
};

std::optional<OverlayInput> translate(Display* display, XEvent& event) {
    switch (event.type) {
        case MotionNotify:
            return OverlayInput{OverlayInput::Kind::PointerMove, event.xmotion.x, event.xmotion.y};
        case ButtonPress:
            if (event.xbutton.button == Button1)
                return OverlayInput{OverlayInput::Kind::LeftPress, event.xbutton.x, event.xbutton.y};
            if (event.xbutton.button == Button3)
                return OverlayInput{OverlayInput::Kind::RightPress, event.xbutton.x, event.xbutton.y};
            return std::nullopt;
        case ButtonRelease:
            if (event.xbutton.button == Button1)
                return OverlayInput{OverlayInput::Kind::LeftRelease, event.xbutton.x, event.xbutton.y};
            return std::nullopt;
        case KeyPress:
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) return OverlayInput{OverlayInput::Kind::Escape, 0, 0};
            return std::nullopt;  // other keys are swallowed
        default:
            (void)display;
            return std::nullopt;
    }
}

}  // namespace

Result<> run_overlay_window(const OverlayWindowParams& params) {
    auto connection = x11::Connection::open();
    if (!connection) return std::unexpected(std::move(connection.error()).context("open the overlay's display"));
    Display* display = connection->get();
    x11::ErrorTrap trap(display);
    const x11::MonitorGeometry monitor = x11::primary_monitor(display);
    const uint32_t width = std::max(params.width, 1u);
    const uint32_t height = std::max(params.height, 1u);

    // The window is mapped first: the server shows it while the shared image is
    // set up, and with no background it shows nothing until the first frame.
    OverlayWindow window(display, monitor, width, height);
    if (window.id() == 0) return fail("create the overlay window");
    XMapRaised(display, window.id());
    if (trap.sync_and_take() != 0) return fail("create the overlay window");
    FrameImage frame(display, trap, width, height);
    if (!frame.usable()) return fail("the display's pixel format is not 32-bit RGB");
    const int fd = ConnectionNumber(display);
    bool mapped = false;
    bool dirty = true;
    for (;;) {
        while (!connection->broken() && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.window == window.id() && !mapped) {
                mapped = true;
                window.grab_input();
                // Start the crosshair where the pointer really is.
                Window root_return = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned mask = 0;
                if (XQueryPointer(display, window.id(), &root_return, &child, &rx, &ry, &wx, &wy, &mask) &&
                    params.on_input({OverlayInput::Kind::PointerMove, wx, wy}) == OverlayReply::Close)
                    return {};
                dirty = true;
                continue;
            }
            if (event.type == Expose) {
                dirty = true;
                continue;
            }
            auto input = translate(display, event);
            if (!input) continue;
            if (input->kind == OverlayInput::Kind::LeftRelease)  // the release point is the drag's end
                params.on_input({OverlayInput::Kind::PointerMove, input->x, input->y});
            switch (params.on_input(*input)) {
                case OverlayReply::Close: return {};
                case OverlayReply::Repaint: dirty = true; break;
                case OverlayReply::Continue: break;
            }
        }
        if (connection->broken()) return fail("the X server connection was lost");
        if (dirty && mapped) {
            params.paint(frame.pixels());
            frame.show(window.id(), window.gc());
            dirty = false;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 500);
    }
}

}  // namespace zt::platform
