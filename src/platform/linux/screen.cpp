#include "platform/api/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fmt/format.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/x11_connection.h"

namespace zt::platform {
namespace {

// A shared-memory segment attached on both sides; the server writes grabs straight into it.
class ShmSegment {
public:
    ShmSegment() = default;
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() { release(); }

    // Makes room for `bytes`; false when shared memory is not available.
    bool reserve(Display* display, size_t bytes, x11::ErrorTrap& trap) {
        if (attached_ && capacity_ >= bytes) return true;
        release();
        display_ = display;
        info_ = {};
        info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info_.shmid < 0) return false;
        void* address = shmat(info_.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            return false;
        }
        info_.shmaddr = static_cast<char*>(address);
        info_.readOnly = False;
        trap.sync_and_take();
        XShmAttach(display, &info_);
        bool ok = trap.sync_and_take() == 0;
        // Marked for removal at once: the segment goes away with the last detach, even after a crash.
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!ok) {
            shmdt(info_.shmaddr);
            info_ = {};
            return false;
        }
        attached_ = true;
        capacity_ = bytes;
        return true;
    }

    XShmSegmentInfo* info() { return &info_; }

    void release() {
        if (!attached_) return;
        XShmDetach(display_, &info_);
        XSync(display_, False);
        shmdt(info_.shmaddr);
        attached_ = false;
        capacity_ = 0;
        info_ = {};
    }

private:
    Display* display_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
    size_t capacity_ = 0;
};

struct Channel {
    int shift = 0;
    uint32_t max = 0;
};

Channel channel_of(unsigned long mask) {
    Channel c;
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0) ++c.shift;
    c.max = static_cast<uint32_t>(mask >> c.shift);
    return c;
}

uint8_t scale_to_byte(uint32_t value, uint32_t max) {
    if (max == 0) return 0;
    if (max == 255) return static_cast<uint8_t>(value);
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

enum class Order { Rgba, Bgra };

// Copies an XImage into the destination rows: the common 32-bit BGRX layout in one
// tight pass (a plain row copy when BGRA is wanted), anything else through the visual's masks.
void copy_image(const XImage& image, uint8_t* dest, size_t dest_stride, Order order) {
    const bool fast = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                      image.green_mask == 0x00ff00 && image.blue_mask == 0x0000ff;
    if (fast && order == Order::Bgra) {
        // The fourth byte stays whatever the server left there: BGRA readers ignore it.
        for (int row = 0; row < image.height; ++row)
            std::memcpy(dest + row * dest_stride,
                        reinterpret_cast<const uint8_t*>(image.data) + static_cast<size_t>(row) * image.bytes_per_line,
                        static_cast<size_t>(image.width) * 4);
        return;
    }
    if (fast) {
        // Word at a time: BGRX in memory is 0xXXRRGGBB; RGBA wants 0xFFBBGGRR.
        for (int row = 0; row < image.height; ++row) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(image.data) + static_cast<size_t>(row) * image.bytes_per_line;
            uint8_t* out = dest + row * dest_stride;
            for (int col = 0; col < image.width; ++col) {
                uint32_t v;
                std::memcpy(&v, src + col * 4, 4);
                const uint32_t w = 0xFF000000u | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
                std::memcpy(out + col * 4, &w, 4);
            }
        }
        return;
    }
    const Channel r = channel_of(image.red_mask);
    const Channel g = channel_of(image.green_mask);
    const Channel b = channel_of(image.blue_mask);
    auto* img = const_cast<XImage*>(&image);
    for (int row = 0; row < image.height; ++row) {
        uint8_t* out = dest + row * dest_stride;
        for (int col = 0; col < image.width; ++col, out += 4) {
            unsigned long v = XGetPixel(img, col, row);
            const uint8_t red = scale_to_byte(static_cast<uint32_t>((v >> r.shift) & r.max), r.max);
            const uint8_t blue = scale_to_byte(static_cast<uint32_t>((v >> b.shift) & b.max), b.max);
            out[0] = order == Order::Rgba ? red : blue;
            out[1] = scale_to_byte(static_cast<uint32_t>((v >> g.shift) & g.max), g.max);
            out[2] = order == Order::Rgba ? blue : red;
            out[3] = 255;
        }
    }
}

// Copies one row of B G R x pixels over `dst` when any of B, G or R differs; the
// unchanged case, the common one, only reads. Built once more for AVX2, chosen at
// load time where the processor has it.
__attribute__((target_clones("avx2", "default"))) bool copy_row_if_changed(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels) {
    uint32_t diff = 0;
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t a, b;
        std::memcpy(&a, src + 4 * i, 4);
        std::memcpy(&b, dst + 4 * i, 4);
        diff |= a ^ b;
    }
    if ((diff & 0x00FFFFFFu) == 0) return false;
    std::memcpy(dst, src, pixels * 4);
    return true;
}

// Past this many drawn rectangles one read of their bounding box costs less than a
// round trip for each.
constexpr int kMaxDamageRects = 16;

void fill_black(std::span<uint8_t> rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
        rgba[i + 3] = 255;
    }
}

}  // namespace

struct ScreenReader::Impl {
    x11::Connection connection;
    std::optional<x11::ErrorTrap> trap;  // this connection is ours alone: trap its whole life
    bool use_shm = false;
    ShmSegment shm;
    XImage* shm_image = nullptr;

    struct Layout {
        x11::MonitorGeometry monitor;
        uint32_t root_width = 0;
        uint32_t root_height = 0;
    };
    std::optional<Layout> cached_layout;
    std::chrono::steady_clock::time_point layout_time;

    // The root size and the primary monitor's place, asked again once a second: a
    // recording grabs every frame and the screen may be resized meanwhile.
    Result<Layout> layout() {
        auto now = std::chrono::steady_clock::now();
        if (cached_layout && now - layout_time < std::chrono::seconds(1)) return *cached_layout;
        Window root = DefaultRootWindow(display());
        Window unused_root = 0;
        int unused = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        if (!XGetGeometry(display(), root, &unused_root, &unused, &unused, &w, &h, &border, &depth))
            return fail("the X server connection was lost");
        cached_layout = Layout{x11::primary_monitor(display()), w, h};
        layout_time = now;
        return *cached_layout;
    }

    // Drawing on the root window (X Damage), when the server reports it: each refresh
    // then reads only what was drawn on since the last one.
    bool damage_ready = false;
    int damage_event_base = 0;
    Damage damage = 0;
    XserverRegion drawn = 0;
    // The rectangle the buffer of the last good refresh holds: as asked, and its part on the root window.
    struct Watched {
        int32_t x, y;
        uint32_t width, height;
        int64_t left, top, right, bottom;
        bool operator==(const Watched&) const = default;
    };
    std::optional<Watched> watched;
    std::vector<uint8_t> scratch;

    explicit Impl(x11::Connection c) : connection(std::move(c)) {}
    ~Impl() {
        if (damage != 0) XDamageDestroy(display(), damage);
        if (drawn != 0) XFixesDestroyRegion(display(), drawn);
        drop_shm_image();
        shm.release();
        trap.reset();
    }

    void drop_shm_image() {
        if (shm_image == nullptr) return;
        shm_image->data = nullptr;  // the segment owns the pixels
        XDestroyImage(shm_image);
        shm_image = nullptr;
    }

    Display* display() const { return connection.get(); }

    XImage* shm_image_for(uint32_t width, uint32_t height) {
        if (shm_image != nullptr && static_cast<uint32_t>(shm_image->width) == width &&
            static_cast<uint32_t>(shm_image->height) == height)
            return shm_image;
        drop_shm_image();
        int screen = DefaultScreen(display());
        XImage* image = XShmCreateImage(display(), DefaultVisual(display(), screen), DefaultDepth(display(), screen),
                                        ZPixmap, nullptr, shm.info(), width, height);
        if (image == nullptr) return nullptr;
        size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
        if (!shm.reserve(display(), bytes, *trap)) {
            image->data = nullptr;
            XDestroyImage(image);
            use_shm = false;  // no shared memory here (remote display): plain requests from now on
            return nullptr;
        }
        image->data = shm.info()->shmaddr;
        image->obdata = reinterpret_cast<char*>(shm.info());
        shm_image = image;
        return image;
    }

    // Grabs a rectangle lying fully on the root window into `dest`.
    Result<> grab(int x, int y, uint32_t width, uint32_t height, uint8_t* dest, size_t dest_stride, Order order) {
        return grab_image(x, y, width, height, [&](const XImage& image) { copy_image(image, dest, dest_stride, order); });
    }

    // Grabs a rectangle lying fully on the root window and hands the image to `use`.
    template <typename Use>
    Result<> grab_image(int x, int y, uint32_t width, uint32_t height, Use&& use) {
        Window root = DefaultRootWindow(display());
        // A failed copy may mean the screen was resized: ask for the layout again next time.
        struct ForgetLayoutOnFailure {
            Impl* impl;
            bool ok = false;
            ~ForgetLayoutOnFailure() {
                if (!ok) impl->cached_layout.reset();
            }
        } guard{this};
        if (use_shm) {
            if (XImage* image = shm_image_for(width, height)) {
                trap->take();
                Bool ok = XShmGetImage(display(), root, image, x, y, AllPlanes);
                if (ok && trap->take() == 0) {
                    use(*image);
                    guard.ok = true;
                    return {};
                }
                if (connection.broken()) return fail("the X server connection was lost");
            }
        }
        trap->take();
        XImage* image = XGetImage(display(), root, x, y, width, height, AllPlanes, ZPixmap);
        int code = trap->take();
        if (image == nullptr) {
            if (connection.broken()) return fail("the X server connection was lost");
            return fail(fmt::format("XGetImage failed (X error {})", code));
        }
        use(*image);
        XDestroyImage(image);
        guard.ok = true;
        return {};
    }

    // Sets up the Damage watch on the root window once; false where the server has no
    // Damage or no XFixes regions.
    bool watch_damage() {
        if (damage_ready) return damage != 0;
        damage_ready = true;
        int error_base = 0, major = 0, minor = 0;
        if (!XDamageQueryExtension(display(), &damage_event_base, &error_base)) return false;
        if (!XFixesQueryExtension(display(), &major, &error_base)) return false;
        major = 2;
        minor = 0;
        if (!XFixesQueryVersion(display(), &major, &minor) || major < 2) return false;
        trap->sync_and_take();
        // NonEmpty: one event when drawing starts after a subtract, not one per request.
        damage = XDamageCreate(display(), DefaultRootWindow(display()), XDamageReportNonEmpty);
        drawn = XFixesCreateRegion(display(), nullptr, 0);
        if (trap->sync_and_take() != 0) {
            damage = 0;
            drawn = 0;
            return false;
        }
        return true;
    }

    // True when a Damage event came since the last call; drains the event queue.
    bool drawing_reported() {
        bool any = false;
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == damage_event_base + XDamageNotify) any = true;
        }
        return any;
    }

    // The drawn rectangles since the last call (root coordinates), and the record emptied.
    Result<std::vector<XRectangle>> take_drawn() {
        XDamageSubtract(display(), damage, None, drawn);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(display(), drawn, &count);
        if (rects == nullptr) {
            if (connection.broken()) return fail("the X server connection was lost");
            return fail("XFixesFetchRegion failed");
        }
        std::vector<XRectangle> out(rects, rects + count);
        XFree(rects);
        return out;
    }
};

ScreenReader::ScreenReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenReader::ScreenReader(ScreenReader&&) noexcept = default;
ScreenReader& ScreenReader::operator=(ScreenReader&&) noexcept = default;
ScreenReader::~ScreenReader() = default;

Result<ScreenReader> ScreenReader::open() {
    auto connection = x11::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto impl = std::make_unique<Impl>(std::move(*connection));
    impl->trap.emplace(impl->display());
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    impl->use_shm = XShmQueryVersion(impl->display(), &major, &minor, &pixmaps) == True;
    return ScreenReader(std::move(impl));
}

bool ScreenReader::broken() const { return impl_->connection.broken(); }

ScreenSize ScreenReader::primary_size() const {
    auto g = x11::primary_monitor(impl_->display());
    return {g.width, g.height};
}

Result<> ScreenReader::read_rgba(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> rgba) {
    return read(x, y, width, height, rgba, true);
}

Result<> ScreenReader::read_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> bgra) {
    return read(x, y, width, height, bgra, false);
}

Result<> ScreenReader::read(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> rgba,
                            bool rgba_order) {
    if (width == 0 || height == 0) return fail("Empty capture rectangle");
    const uint64_t needed = uint64_t{width} * height * 4;
    if (rgba.size() < needed) return fail("destination buffer is too small");
    if (impl_->connection.broken()) return fail("the X server connection was lost");
    auto layout = impl_->layout();
    if (!layout) return std::unexpected(layout.error());
    const x11::MonitorGeometry& monitor = layout->monitor;
    const int64_t root_w = layout->root_width;
    const int64_t root_h = layout->root_height;

    // The requested rectangle on the root window, and the part of it the server can copy.
    const int64_t left = int64_t{x} + monitor.x;
    const int64_t top = int64_t{y} + monitor.y;
    const int64_t clip_left = std::max<int64_t>(left, 0);
    const int64_t clip_top = std::max<int64_t>(top, 0);
    const int64_t clip_right = std::min<int64_t>(left + width, root_w);
    const int64_t clip_bottom = std::min<int64_t>(top + height, root_h);
    const bool covered = clip_left == left && clip_top == top && clip_right == left + width &&
                         clip_bottom == top + height;
    if (!covered) fill_black(rgba.first(needed));
    if (clip_right <= clip_left || clip_bottom <= clip_top) return {};

    const size_t stride = size_t{width} * 4;
    uint8_t* dest = rgba.data() + static_cast<size_t>(clip_top - top) * stride + static_cast<size_t>(clip_left - left) * 4;
    return impl_->grab(static_cast<int>(clip_left), static_cast<int>(clip_top),
                       static_cast<uint32_t>(clip_right - clip_left), static_cast<uint32_t>(clip_bottom - clip_top),
                       dest, stride, rgba_order ? Order::Rgba : Order::Bgra);
}

Result<std::optional<ChangedRows>> ScreenReader::refresh_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                              std::span<uint8_t> bgra) {
    Impl& d = *impl_;
    if (width == 0 || height == 0) return fail("Empty capture rectangle");
    if (bgra.size() < uint64_t{width} * height * 4) return fail("destination buffer is too small");
    if (d.connection.broken()) return fail("the X server connection was lost");
    auto layout = d.layout();
    if (!layout) return std::unexpected(layout.error());
    const int64_t left = int64_t{x} + layout->monitor.x;
    const int64_t top = int64_t{y} + layout->monitor.y;
    const Impl::Watched now{x,
                            y,
                            width,
                            height,
                            std::max<int64_t>(left, 0),
                            std::max<int64_t>(top, 0),
                            std::min<int64_t>(left + width, layout->root_width),
                            std::min<int64_t>(top + height, layout->root_height)};

    // Without Damage nothing says what stayed the same: read it all, count it all.
    if (!d.watch_damage()) {
        if (auto r = read_bgra(x, y, width, height, bgra); !r) return std::unexpected(std::move(r.error()));
        return ChangedRows{0, height};
    }
    if (d.watched != now) {
        d.watched.reset();
        // Forget what was drawn before this full read; drawing during it shows up next time.
        d.drawing_reported();
        if (auto drawn = d.take_drawn(); !drawn) return std::unexpected(std::move(drawn.error()));
        if (auto r = read_bgra(x, y, width, height, bgra); !r) return std::unexpected(std::move(r.error()));
        d.watched = now;
        return ChangedRows{0, height};
    }
    if (!d.drawing_reported()) return std::nullopt;
    auto drawn = d.take_drawn();
    if (!drawn) {
        d.watched.reset();
        return std::unexpected(std::move(drawn.error()));
    }

    // The drawn rectangles clipped to the watched part of the screen.
    std::vector<XRectangle> parts;
    int64_t bl = now.right, bt = now.bottom, br = now.left, bb = now.top;
    for (const XRectangle& r : *drawn) {
        const int64_t l = std::max<int64_t>(r.x, now.left), t = std::max<int64_t>(r.y, now.top);
        const int64_t rr = std::min<int64_t>(int64_t{r.x} + r.width, now.right);
        const int64_t rb = std::min<int64_t>(int64_t{r.y} + r.height, now.bottom);
        if (rr <= l || rb <= t) continue;
        parts.push_back(XRectangle{static_cast<short>(l), static_cast<short>(t), static_cast<unsigned short>(rr - l),
                                   static_cast<unsigned short>(rb - t)});
        bl = std::min(bl, l), bt = std::min(bt, t), br = std::max(br, rr), bb = std::max(bb, rb);
    }
    if (parts.empty()) return std::nullopt;
    if (parts.size() > kMaxDamageRects)
        parts.assign(1, XRectangle{static_cast<short>(bl), static_cast<short>(bt), static_cast<unsigned short>(br - bl),
                                   static_cast<unsigned short>(bb - bt)});

    // Each part compared with what the buffer holds, row by row; only differing rows are copied.
    const size_t stride = size_t{width} * 4;
    std::optional<ChangedRows> changed;
    for (const XRectangle& r : parts) {
        auto grabbed = d.grab_image(r.x, r.y, r.width, r.height, [&](const XImage& image) {
            const bool fast = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                              image.red_mask == 0xff0000 && image.green_mask == 0x00ff00 && image.blue_mask == 0x0000ff;
            const uint8_t* src = reinterpret_cast<const uint8_t*>(image.data);
            size_t src_stride = static_cast<size_t>(image.bytes_per_line);
            if (!fast) {
                d.scratch.resize(size_t{r.width} * r.height * 4);
                copy_image(image, d.scratch.data(), size_t{r.width} * 4, Order::Bgra);
                src = d.scratch.data();
                src_stride = size_t{r.width} * 4;
            }
            for (uint32_t row = 0; row < r.height; ++row) {
                const uint32_t at = static_cast<uint32_t>(r.y - top) + row;
                uint8_t* dst = bgra.data() + size_t{at} * stride + static_cast<size_t>(r.x - left) * 4;
                if (!copy_row_if_changed(src + row * src_stride, dst, r.width)) continue;
                if (!changed) changed = ChangedRows{at, at + 1};
                changed->top = std::min(changed->top, at);
                changed->bottom = std::max(changed->bottom, at + 1);
            }
        });
        if (!grabbed) {
            d.watched.reset();
            return std::unexpected(std::move(grabbed.error()));
        }
    }
    return changed;
}

Result<ScreenSize> primary_screen_size() {
    auto connection = x11::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto g = x11::primary_monitor(connection->get());
    return ScreenSize{g.width, g.height};
}

}  // namespace zt::platform
