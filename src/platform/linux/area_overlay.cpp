#include "platform/api/area_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "platform/api/main_window.h"
#include "platform/linux/main_window_x11.h"
#include "platform/linux/x11_connection.h"

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::capture::fast_overlay";
constexpr const char* kWindowClass = "PelorinFastOverlayWnd";

// A client-side picture of the window's size in 0xXXRRGGBB words, in a shared-memory
// segment when the server offers one: the frozen picture is read into one, the
// frames are painted into another and shown from it.
class PixelImage {
public:
    PixelImage(Display* display, x11::ErrorTrap& trap, uint32_t width, uint32_t height) : display_(display) {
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
    ~PixelImage() {
        if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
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
    PixelImage(const PixelImage&) = delete;
    PixelImage& operator=(const PixelImage&) = delete;

    // Our painters write 0xXXRRGGBB words: the image must be exactly that.
    bool usable() const {
        return image_ != nullptr && image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
               image_->green_mask == 0x00ff00 && image_->blue_mask == 0x0000ff &&
               image_->bytes_per_line == image_->width * 4;
    }
    uint32_t width() const { return static_cast<uint32_t>(image_->width); }
    uint32_t height() const { return static_cast<uint32_t>(image_->height); }
    std::span<uint32_t> pixels() {
        return {reinterpret_cast<uint32_t*>(image_->data), static_cast<size_t>(image_->width) * image_->height};
    }
    // A server-side pixmap over the same shared memory, where the server offers them: a
    // copy of the screen into it lands straight in our pixels. 0 where it does not.
    Pixmap shared_pixmap(Window root, x11::ErrorTrap& trap) {
        if (pixmap_ != 0 || !use_shm_) return pixmap_;
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(display_, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(display_) != ZPixmap)
            return 0;
        trap.sync_and_take();
        pixmap_ = XShmCreatePixmap(display_, root, shm_.shmaddr, &shm_, width(), height(),
                                   static_cast<unsigned>(image_->depth));
        if (trap.sync_and_take() != 0) pixmap_ = 0;
        return pixmap_;
    }
    // Reads the whole of `source` (same size) into the image: one round trip.
    bool read_from(Drawable source, x11::ErrorTrap& trap) {
        if (use_shm_) return XShmGetImage(display_, source, image_, 0, 0, AllPlanes) && trap.take() == 0;
        XImage* got = XGetImage(display_, source, 0, 0, width(), height(), AllPlanes, ZPixmap);
        if (got == nullptr) return false;
        // A pixmap's image carries no colour masks: its pixels are the screen's, whose
        // visual usable() checked.
        const bool same_format =
            got->bits_per_pixel == 32 && got->width == image_->width && got->height == image_->height;
        if (same_format) {
            for (int y = 0; y < got->height; ++y)
                for (int x = 0; x < got->width; ++x)
                    heap_[static_cast<size_t>(y) * got->width + x] = static_cast<uint32_t>(XGetPixel(got, x, y));
        }
        XDestroyImage(got);
        return same_format;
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
    Pixmap pixmap_ = 0;
    std::vector<uint32_t> heap_;
};

// The window and what hangs on it, released in reverse order of creation. It is made
// once and mapped for each overlay.
class OverlayWindow {
public:
    OverlayWindow(Display* display, const x11::MonitorGeometry& monitor) : display_(display) {
        const int screen = DefaultScreen(display);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;  // no window manager decoration or placement
        attrs.background_pixmap = None;  // the server paints nothing before our first frame
        attrs.backing_store = NotUseful;
        attrs.event_mask =
            ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
        cursor_ = XCreateFontCursor(display, XC_crosshair);
        attrs.cursor = cursor_;
        window_ = XCreateWindow(display, RootWindow(display, screen), monitor.x, monitor.y, monitor.width,
                                monitor.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWEventMask | CWCursor, &attrs);
        if (window_ == 0) return;
        XClassHint hint{const_cast<char*>(kWindowClass), const_cast<char*>(kWindowClass)};
        XSetClassHint(display, window_, &hint);
        XStoreName(display, window_, kWindowClass);
        gc_ = XCreateGC(display, window_, 0, nullptr);
    }
    ~OverlayWindow() {
        release_input();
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
                grabbed_pointer_ =
                    XGrabPointer(display_, window_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 GrabModeAsync, GrabModeAsync, window_, cursor_, CurrentTime) == GrabSuccess;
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
    // Off the screen until the next overlay; the server has it unmapped when this returns.
    void withdraw() {
        release_input();
        XUnmapWindow(display_, window_);
        XSync(display_, False);
    }

private:
    void release_input() {
        if (grabbed_pointer_) XUngrabPointer(display_, CurrentTime);
        if (grabbed_keyboard_) XUngrabKeyboard(display_, CurrentTime);
        grabbed_pointer_ = grabbed_keyboard_ = false;
    }

    Display* display_;
    Window window_ = 0;
    Cursor cursor_ = 0;
    GC gc_ = nullptr;
    bool grabbed_pointer_ = false;
    bool grabbed_keyboard_ = false;
};

// Wakes an overlay's event loop when its owner asks it to stop.
class StopWake {
public:
    explicit StopWake(std::stop_token stop)
        : callback_(std::move(stop), [fd = fd_.fd] {
              const uint64_t one = 1;
              if (fd >= 0) (void)!write(fd, &one, sizeof one);
          }) {}
    int fd() const { return fd_.fd; }

private:
    struct EventFd {
        int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~EventFd() {
            if (fd >= 0) close(fd);
        }
    };
    EventFd fd_;  // declared first: closed only after the callback is gone
    std::stop_callback<std::function<void()>> callback_;
};

std::optional<OverlayInput> translate(Display* display, XEvent& event) {
    switch (event.type) {
        case MotionNotify: return OverlayInput{OverlayInput::Kind::PointerMove, event.xmotion.x, event.xmotion.y};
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
        default: (void)display; return std::nullopt;
    }
}

// Everything an overlay needs, kept from one overlay to the next: a hotkey press then
// costs no new connection, no new window and no new shared memory, and the picture
// freezes and the window maps without waiting for the server in between.
class OverlayHost {
public:
    static Result<std::unique_ptr<OverlayHost>> open() {
        auto connection = x11::Connection::open();
        if (!connection) return std::unexpected(std::move(connection.error()).context("open the overlay's display"));
        std::unique_ptr<OverlayHost> host(new OverlayHost(std::move(*connection)));
        if (auto built = host->build(); !built) return std::unexpected(std::move(built.error()));
        return host;
    }
    ~OverlayHost() {
        frame_.reset();
        bright_.reset();
        window_.reset();
        if (copy_gc_ != nullptr) XFreeGC(display(), copy_gc_);
        trap_.reset();
    }

    // Still connected to the display this process would open now.
    bool serves_current_display() const {
        const char* name = std::getenv("DISPLAY");
        return !connection_.broken() && display_name_ == (name != nullptr ? name : "");
    }
    bool broken() const { return connection_.broken(); }

    Result<> run(const OverlayWindowParams& params) {
        if (auto ready = catch_up(); !ready) return ready;
        if (params.main_window == MainWindowAtFreeze::Hide) take_main_window_off_screen();

        // The server copies the screen before it maps the window, in request order, so
        // the window is shown without a round trip and is not in the picture. With a
        // shared pixmap the copy lands in our memory at once; otherwise it goes to a
        // pixmap that is then read back.
        const Window root = RootWindow(display(), DefaultScreen(display()));
        const Pixmap shared = bright_->shared_pixmap(root, *trap_);
        const Pixmap frozen =
            shared != 0 ? shared
                        : XCreatePixmap(display(), root, monitor_.width, monitor_.height,
                                        static_cast<unsigned>(DefaultDepth(display(), DefaultScreen(display()))));
        XCopyArea(display(), root, frozen, copy_gc_, monitor_.x, monitor_.y, monitor_.width, monitor_.height, 0, 0);
        XMapRaised(display(), window_->id());
        XFlush(display());
        bool read = true;
        if (shared == 0) {
            read = bright_->read_from(frozen, *trap_);
            XFreePixmap(display(), frozen);
        }
        // Where the pointer is, for the first frame's crosshair: asked now, so the frame
        // is painted the moment the window is mapped. Its reply also says the server has
        // done the copy.
        Window root_return = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        const bool pointer = XQueryPointer(display(), root, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
        struct Withdraw {
            OverlayHost& host;
            ~Withdraw() {
                if (!host.broken()) host.window_->withdraw();
            }
        } withdraw{*this};
        if (!read || (pointer ? trap_->take() : trap_->sync_and_take()) != 0) {
            if (connection_.broken()) return fail("the X server connection was lost");
            return fail("freeze the screen");
        }
        if (params.frozen) params.frozen({bright_->pixels(), bright_->width(), bright_->height()});
        return event_loop(params, pointer ? std::optional(std::pair{rx - monitor_.x, ry - monitor_.y}) : std::nullopt);
    }

private:
    explicit OverlayHost(x11::Connection connection) : connection_(std::move(connection)) {
        const char* name = std::getenv("DISPLAY");
        display_name_ = name != nullptr ? name : "";
    }
    Display* display() const { return connection_.get(); }

    Result<> build() {
        if (!trap_) trap_.emplace(display());
        frame_.reset();
        bright_.reset();
        window_.reset();
        monitor_ = x11::primary_monitor(display());
        const Window root = RootWindow(display(), DefaultScreen(display()));
        // A change of the root window's size (a monitor added or resized) makes new buffers.
        XSelectInput(display(), root, StructureNotifyMask);
        if (copy_gc_ == nullptr) {
            XGCValues values{};
            values.subwindow_mode = IncludeInferiors;  // the windows on the root, not only its background
            values.graphics_exposures = False;
            copy_gc_ = XCreateGC(display(), root, GCSubwindowMode | GCGraphicsExposures, &values);
        }
        window_.emplace(display(), monitor_);
        if (window_->id() == 0 || trap_->sync_and_take() != 0) return fail("create the overlay window");
        bright_.emplace(display(), *trap_, monitor_.width, monitor_.height);
        frame_.emplace(display(), *trap_, monitor_.width, monitor_.height);
        if (!bright_->usable() || !frame_->usable()) return fail("the display's pixel format is not 32-bit RGB");
        (void)bright_->shared_pixmap(root, *trap_);  // made now, not on the press
        return {};
    }

    // Events that came while no overlay was shown: leftovers of the last one, and a
    // change of the screen's size, which makes new buffers.
    Result<> catch_up() {
        bool resized = std::exchange(resized_, false);
        while (!connection_.broken() && XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == ConfigureNotify &&
                event.xconfigure.window == RootWindow(display(), DefaultScreen(display())))
                resized = true;
        }
        if (connection_.broken()) return fail("the X server connection was lost");
        if (resized) return build();
        return {};
    }

    // Hides the main window and waits until the server has unmapped its top-level window
    // (the frame, when a window manager put one around it): the event, not a guess at
    // how long that takes.
    void take_main_window_off_screen() {
        if (!main_window_visible()) return;
        const Window main = main_window_x11_id();
        if (main == 0) {
            hide_main_window();
            std::this_thread::sleep_for(kHideFallback);
            return;
        }
        Window top = main;
        for (;;) {
            Window root_return = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display(), top, &root_return, &parent, &children, &count)) break;
            if (children != nullptr) XFree(children);
            if (parent == 0 || parent == root_return) break;
            top = parent;
        }
        XSelectInput(display(), top, StructureNotifyMask);
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(display(), top, &attrs) || attrs.map_state != IsViewable) {
            XSelectInput(display(), top, NoEventMask);
            hide_main_window();
            return;
        }
        hide_main_window();
        const auto deadline = std::chrono::steady_clock::now() + kHideLimit;
        bool gone = false;
        while (!gone && !connection_.broken()) {
            while (XPending(display()) > 0) {
                XEvent event;
                XNextEvent(display(), &event);
                if ((event.type == UnmapNotify && event.xunmap.window == top) ||
                    (event.type == DestroyNotify && event.xdestroywindow.window == top))
                    gone = true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (gone || left.count() <= 0) break;
            pollfd p{ConnectionNumber(display()), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
        XSelectInput(display(), top, NoEventMask);
        if (!gone) log::warn(kLog, "the main window was not seen leaving the screen");
    }

    // `pointer`: where the pointer was at the freeze, in the window's coordinates.
    Result<> event_loop(const OverlayWindowParams& params, std::optional<std::pair<int, int>> pointer) {
        Display* d = display();
        const Window window = window_->id();
        const int fd = ConnectionNumber(d);
        const StopWake stop_wake(params.stop);
        bool mapped = false;
        bool dirty = true;
        for (;;) {
            if (params.stop.stop_requested()) return {};
            while (!connection_.broken() && XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == MapNotify && event.xmap.window == window && !mapped) {
                    mapped = true;
                    // The first frame first, the input grab (two round trips) after it.
                    if (!pointer) {
                        Window root_return = 0, child = 0;
                        int rx = 0, ry = 0, wx = 0, wy = 0;
                        unsigned mask = 0;
                        if (XQueryPointer(d, window, &root_return, &child, &rx, &ry, &wx, &wy, &mask))
                            pointer = std::pair{wx, wy};
                    }
                    // Start the crosshair where the pointer really is.
                    if (pointer && params.on_input({OverlayInput::Kind::PointerMove, pointer->first,
                                                    pointer->second}) == OverlayReply::Close)
                        return {};
                    params.paint(frame_->pixels());
                    frame_->show(window, window_->gc());
                    dirty = false;
                    window_->grab_input();
                    continue;
                }
                if (event.type == ConfigureNotify && event.xconfigure.window != window) {
                    resized_ = true;  // the root window: new buffers for the next overlay
                    continue;
                }
                if (event.type == Expose && event.xexpose.window == window) {
                    dirty = true;
                    continue;
                }
                if (event.xany.window != window) continue;
                auto input = translate(d, event);
                if (!input) continue;
                if (input->kind == OverlayInput::Kind::LeftRelease)  // the release point is the drag's end
                    params.on_input({OverlayInput::Kind::PointerMove, input->x, input->y});
                switch (params.on_input(*input)) {
                    case OverlayReply::Close: return {};
                    case OverlayReply::Repaint: dirty = true; break;
                    case OverlayReply::Continue: break;
                }
            }
            if (connection_.broken()) return fail("the X server connection was lost");
            if (dirty && mapped) {
                params.paint(frame_->pixels());
                frame_->show(window, window_->gc());
                dirty = false;
                continue;
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_wake.fd(), POLLIN, 0}};
            poll(p, stop_wake.fd() >= 0 ? 2 : 1, 500);
        }
    }

    // Without the window's id (no main window yet) the hide is only asked for.
    static constexpr auto kHideFallback = std::chrono::milliseconds(45);
    static constexpr auto kHideLimit = std::chrono::milliseconds(300);

    x11::Connection connection_;
    std::string display_name_;
    std::optional<x11::ErrorTrap> trap_;
    x11::MonitorGeometry monitor_;
    GC copy_gc_ = nullptr;
    bool resized_ = false;
    std::optional<OverlayWindow> window_;
    std::optional<PixelImage> bright_;  // the frozen picture
    std::optional<PixelImage> frame_;
};

// The host between overlays. Two overlays at once (two quick presses from two
// sources) each get one; the spare is kept. Never destroyed at exit: the display
// connection ends with the process, and tearing it down from a static destructor
// would run after the X helpers' own statics are gone.
std::mutex g_idle_mutex;
OverlayHost* g_idle_host = nullptr;

std::unique_ptr<OverlayHost> take_idle_host() {
    std::lock_guard lock(g_idle_mutex);
    return std::unique_ptr<OverlayHost>(std::exchange(g_idle_host, nullptr));
}
void keep_idle_host(std::unique_ptr<OverlayHost> host) {
    if (!host || host->broken()) return;
    std::lock_guard lock(g_idle_mutex);
    if (g_idle_host == nullptr) g_idle_host = host.release();
}

Result<std::unique_ptr<OverlayHost>> ready_host() {
    auto host = take_idle_host();
    if (host && host->serves_current_display()) return host;
    host.reset();
    return OverlayHost::open();
}

}  // namespace

Result<> run_overlay_window(const OverlayWindowParams& params) {
    auto host = ready_host();
    if (!host) return std::unexpected(std::move(host.error()));
    auto shown = (*host)->run(params);
    keep_idle_host(std::move(*host));
    return shown;
}

void prepare_overlay_window() {
    auto host = ready_host();
    if (host) keep_idle_host(std::move(*host));
}

}  // namespace zt::platform
