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

// An image of a fixed size backed by its own segment: the server writes grabs into it.
class ShmPicture {
public:
    ShmPicture() = default;
    ShmPicture(const ShmPicture&) = delete;
    ShmPicture& operator=(const ShmPicture&) = delete;
    ~ShmPicture() { drop(); }

    // The image for width × height, made on first use or a change of size; null where
    // shared memory is not available.
    XImage* image_for(Display* display, uint32_t width, uint32_t height, x11::ErrorTrap& trap) {
        if (image_ != nullptr && static_cast<uint32_t>(image_->width) == width &&
            static_cast<uint32_t>(image_->height) == height)
            return image_;
        drop_image();
        int screen = DefaultScreen(display);
        XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                        nullptr, segment_.info(), width, height);
        if (image == nullptr) return nullptr;
        size_t bytes = static_cast<size_t>(image->bytes_per_line) * height;
        if (!segment_.reserve(display, bytes, trap)) {
            image->data = nullptr;
            XDestroyImage(image);
            return nullptr;
        }
        image->data = segment_.info()->shmaddr;
        image->obdata = reinterpret_cast<char*>(segment_.info());
        image_ = image;
        return image;
    }

    XImage* image() const { return image_; }

    void drop() {
        drop_image();
        segment_.release();
    }

private:
    void drop_image() {
        if (image_ == nullptr) return;
        image_->data = nullptr;  // the segment owns the pixels
        XDestroyImage(image_);
        image_ = nullptr;
    }
    ShmSegment segment_;
    XImage* image_ = nullptr;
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

bool is_bgrx(const XImage& image);

// Copies an XImage into the destination rows: the common 32-bit BGRX layout in one
// tight pass (a plain row copy when BGRA is wanted), anything else through the visual's masks.
void copy_image(const XImage& image, uint8_t* dest, size_t dest_stride, Order order) {
    const bool fast = is_bgrx(image);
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
            const uint8_t* src =
                reinterpret_cast<const uint8_t*>(image.data) + static_cast<size_t>(row) * image.bytes_per_line;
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
// load time where the processor has it (not under ThreadSanitizer, whose runtime is
// not up yet when the loader runs the chooser).
#ifdef __SANITIZE_THREAD__
#define ZT_ROW_CLONES
#else
#define ZT_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif
ZT_ROW_CLONES bool copy_row_if_changed(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels) {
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

// True when no pixel of the two rows differs in B, G or R. Checked 32 pixels at a time
// so a row that changed, the common case in full motion, costs a few cache lines.
ZT_ROW_CLONES bool rows_equal(const uint8_t* __restrict a, const uint8_t* __restrict b, size_t pixels) {
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32) {
        uint32_t diff = 0;
        for (size_t k = 0; k < 32; ++k) {
            uint32_t p, q;
            std::memcpy(&p, a + 4 * (i + k), 4);
            std::memcpy(&q, b + 4 * (i + k), 4);
            diff |= p ^ q;
        }
        if ((diff & 0x00FFFFFFu) != 0) return false;
    }
    uint32_t diff = 0;
    for (; i < pixels; ++i) {
        uint32_t p, q;
        std::memcpy(&p, a + 4 * i, 4);
        std::memcpy(&q, b + 4 * i, 4);
        diff |= p ^ q;
    }
    return (diff & 0x00FFFFFFu) == 0;
}

// The server's image is already B G R x in memory: read it as it is.
bool is_bgrx(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
           image.green_mask == 0x00ff00 && image.blue_mask == 0x0000ff;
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
    ShmPicture scratch_shm;  // grabs of any size: screenshots, drawn rectangles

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

    // The picture refresh_bgra holds. In shared memory when the rectangle lies on the
    // screen and the server's pixels are B G R x: a whole redraw is then grabbed into the
    // other of the two and they trade places, nothing copied. Otherwise a plain buffer.
    ShmPicture held_shm[2];
    int current = 0;
    std::vector<uint8_t> held_plain;
    BgraRows held;
    Result<> read_held(ScreenReader& self, int32_t x, int32_t y, uint32_t width, uint32_t height, bool on_root);

    explicit Impl(x11::Connection c) : connection(std::move(c)) {}
    ~Impl() {
        if (damage != 0) XDamageDestroy(display(), damage);
        if (drawn != 0) XFixesDestroyRegion(display(), drawn);
        scratch_shm.drop();
        held_shm[0].drop();
        held_shm[1].drop();
        trap.reset();
    }

    Display* display() const { return connection.get(); }

    XImage* shm_image_for(ShmPicture& picture, uint32_t width, uint32_t height) {
        XImage* image = picture.image_for(display(), width, height, *trap);
        if (image == nullptr) use_shm = false;  // no shared memory here (remote display): plain requests from now on
        return image;
    }

    // Copies the rectangle's part on the root window into `image` with one XShmGetImage.
    Result<> grab_into(XImage* image, int64_t left, int64_t top) {
        trap->take();
        Bool ok = XShmGetImage(display(), DefaultRootWindow(display()), image, static_cast<int>(left),
                               static_cast<int>(top), AllPlanes);
        if (ok && trap->take() == 0) return {};
        cached_layout.reset();  // the screen may have been resized
        if (connection.broken()) return fail("the X server connection was lost");
        return fail("XShmGetImage failed");
    }

    // Grabs a rectangle lying fully on the root window into `dest`.
    Result<> grab(int x, int y, uint32_t width, uint32_t height, uint8_t* dest, size_t dest_stride, Order order) {
        return grab_image(x, y, width, height,
                          [&](const XImage& image) { copy_image(image, dest, dest_stride, order); });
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
            if (XImage* image = shm_image_for(scratch_shm, width, height)) {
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
    const bool covered =
        clip_left == left && clip_top == top && clip_right == left + width && clip_bottom == top + height;
    if (!covered) fill_black(rgba.first(needed));
    if (clip_right <= clip_left || clip_bottom <= clip_top) return {};

    const size_t stride = size_t{width} * 4;
    uint8_t* dest =
        rgba.data() + static_cast<size_t>(clip_top - top) * stride + static_cast<size_t>(clip_left - left) * 4;
    return impl_->grab(static_cast<int>(clip_left), static_cast<int>(clip_top),
                       static_cast<uint32_t>(clip_right - clip_left), static_cast<uint32_t>(clip_bottom - clip_top),
                       dest, stride, rgba_order ? Order::Rgba : Order::Bgra);
}

// Reads the whole rectangle into the held picture: into shared memory where it lies on
// the root window and the server's pixels are B G R x, else into a plain buffer.
Result<> ScreenReader::Impl::read_held(ScreenReader& self, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                       bool on_root) {
    Impl& d = *this;
    d.held = {};
    if (on_root && d.use_shm) {
        XImage* image = d.shm_image_for(d.held_shm[d.current], width, height);
        if (image != nullptr && is_bgrx(*image)) {
            auto layout = d.layout();
            if (!layout) return std::unexpected(layout.error());
            if (auto r = d.grab_into(image, int64_t{x} + layout->monitor.x, int64_t{y} + layout->monitor.y); !r)
                return r;
            d.held = BgraRows{reinterpret_cast<const uint8_t*>(image->data), width, height,
                              static_cast<size_t>(image->bytes_per_line)};
            d.held_plain = {};
            return {};
        }
        // An unusual visual: the pictures in shared memory are no use, the plain buffer is.
        d.held_shm[0].drop();
        d.held_shm[1].drop();
    }
    d.held_plain.resize(size_t{width} * height * 4);
    if (auto r = self.read_bgra(x, y, width, height, d.held_plain); !r) return r;
    d.held = BgraRows{d.held_plain.data(), width, height, size_t{width} * 4};
    return {};
}

Result<std::optional<ChangedRows>> ScreenReader::refresh_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                              BgraRows& picture) {
    Impl& d = *impl_;
    if (width == 0 || height == 0) return fail("Empty capture rectangle");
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
    const bool on_root = now.left == left && now.top == top && now.right == left + width && now.bottom == top + height;

    // Without Damage nothing says what stayed the same: read it all, count it all.
    if (!d.watch_damage()) {
        if (auto r = d.read_held(*this, x, y, width, height, on_root); !r) return std::unexpected(std::move(r.error()));
        picture = d.held;
        return ChangedRows{0, height};
    }
    if (d.watched != now || d.held.data == nullptr) {
        d.watched.reset();
        // Forget what was drawn before this full read; drawing during it shows up next time.
        d.drawing_reported();
        if (auto drawn = d.take_drawn(); !drawn) return std::unexpected(std::move(drawn.error()));
        if (auto r = d.read_held(*this, x, y, width, height, on_root); !r) return std::unexpected(std::move(r.error()));
        d.watched = now;
        picture = d.held;
        return ChangedRows{0, height};
    }
    picture = d.held;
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

    // The whole rectangle drawn (full motion): grab it into the spare picture, find the
    // first and last rows that differ, and let the spare take the held one's place.
    const bool whole = parts.size() == 1 && parts[0].x == now.left && parts[0].y == now.top &&
                       parts[0].width == now.right - now.left && parts[0].height == now.bottom - now.top;
    if (whole && d.held_plain.empty() && d.use_shm) {
        XImage* spare = d.shm_image_for(d.held_shm[1 - d.current], width, height);
        if (spare == nullptr || !is_bgrx(*spare)) {
            d.watched.reset();
            return fail("no shared-memory picture for the screen");
        }
        if (auto r = d.grab_into(spare, now.left, now.top); !r) {
            d.watched.reset();
            return std::unexpected(std::move(r.error()));
        }
        const uint8_t* before = d.held.data;
        const uint8_t* after = reinterpret_cast<const uint8_t*>(spare->data);
        const size_t stride = static_cast<size_t>(spare->bytes_per_line);
        uint32_t first = 0;
        while (first < height && rows_equal(before + first * stride, after + first * stride, width)) ++first;
        d.current = 1 - d.current;
        d.held = BgraRows{after, width, height, stride};
        picture = d.held;
        if (first == height) return std::nullopt;
        uint32_t last = height;
        while (last > first + 1 && rows_equal(before + (last - 1) * stride, after + (last - 1) * stride, width)) --last;
        return ChangedRows{first, last};
    }

    // Each part compared with what the held picture holds, row by row; only differing rows are copied.
    const size_t stride = d.held.stride;
    uint8_t* held = const_cast<uint8_t*>(d.held.data);
    std::optional<ChangedRows> changed;
    for (const XRectangle& r : parts) {
        auto grabbed = d.grab_image(r.x, r.y, r.width, r.height, [&](const XImage& image) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(image.data);
            size_t src_stride = static_cast<size_t>(image.bytes_per_line);
            if (!is_bgrx(image)) {
                d.scratch.resize(size_t{r.width} * r.height * 4);
                copy_image(image, d.scratch.data(), size_t{r.width} * 4, Order::Bgra);
                src = d.scratch.data();
                src_stride = size_t{r.width} * 4;
            }
            for (uint32_t row = 0; row < r.height; ++row) {
                const uint32_t at = static_cast<uint32_t>(r.y - top) + row;
                uint8_t* dst = held + size_t{at} * stride + static_cast<size_t>(r.x - left) * 4;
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

bool screen_reader_worth_keeping() { return true; }

Result<ScreenSize> primary_screen_size() {
    auto connection = x11::Connection::open();
    if (!connection) return std::unexpected(connection.error());
    auto g = x11::primary_monitor(connection->get());
    return ScreenSize{g.width, g.height};
}

}  // namespace zt::platform
