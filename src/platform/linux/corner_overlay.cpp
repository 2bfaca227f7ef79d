/*
 * Draws a small always-on-top status panel in a screen corner on its own X11 thread, and can also
 * render the same picture into a plain pixel buffer. LinuxCornerOverlay starts a jthread that runs
 * OverlayThread::run. That loop opens a display connection and creates an unmanaged window, then
 * repeats: drain X events, advance an 80 ms tick, paint the whole frame into a BackBuffer, copy it
 * to the window, and poll the connection and a Wakeup eventfd until the next tick. The owner and
 * the thread share a Shared block: the window id is published after the first frame reaches the
 * server and cleared at exit, and ended is set once run returns, each under the mutex and followed
 * by a notify, so wait_shown can block on either. Destruction requests a stop, signals the eventfd
 * to cut the poll short, then joins. paint_corner_overlay reuses paint and BackBuffer with no
 * window.
 */
#include "platform/api/corner_overlay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/logging.h"
#include "common/rgba.h"
#include "platform/linux/x11_connection.h"

namespace zt::platform {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::ui::native_hud";
constexpr const char* kWindowClass = "PelorinCornerHudWnd";
// Each tick forces a repaint and increments the tick passed to the frame, which corner_dot_lit
// uses for the blinking dot.
constexpr auto kTick = std::chrono::milliseconds(80);
// W and H size both the window and the back buffer; every coordinate in paint is an absolute pixel
// inside this area.
constexpr int W = kCornerOverlayWidth;
constexpr int H = kCornerOverlayHeight;

constexpr Rgba kBackground{14, 14, 16};
constexpr Rgba kRecordingAccent{255, 92, 92};
constexpr Rgba kTranscriptionAccent{126, 255, 111};
constexpr Rgba kDotOff{56, 48, 48};
constexpr Rgba kMicColour{0, 208, 255};
constexpr Rgba kSysColour{126, 255, 111};
constexpr Rgba kTrack{34, 34, 36};
constexpr Rgba kStopFill{217, 56, 69};
constexpr Rgba kStopEdge{255, 92, 92};
constexpr Rgba kWhite{255, 255, 255};
constexpr Rgba kStatusColour{170, 170, 170};
constexpr Rgba kPanel{22, 22, 24};
constexpr Rgba kEntryColour{245, 245, 245};
constexpr Rgba kPlaceholderColour{144, 136, 136};

// DejaVu Sans stands in for the narrower Segoe UI; pixel sizes are chosen so the
// longest title ("ТРАНСКРИБАЦИЯ  mm:ss") fits before the meter labels.
struct FontSpec {
    // An absolute size in device pixels, multiplied by PANGO_SCALE in draw_text, so it does not
    // follow the screen's DPI.
    double pixels;
    PangoWeight weight;
};
constexpr FontSpec kTitleFont{12.5, PANGO_WEIGHT_BOLD};
constexpr FontSpec kBodyFont{12.5, PANGO_WEIGHT_NORMAL};
constexpr FontSpec kSmallFont{10.5, PANGO_WEIGHT_NORMAL};

// Rgba channels run 0–255 and cairo wants 0–1; for example 128 becomes about 0.502. No alpha is
// set.
void set_colour(cairo_t* cr, Rgba c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// The rectangle's width is right minus left and its height bottom minus top, so {12, 60, 308, 70}
// fills 296×10 pixels.
void fill_rect(cairo_t* cr, OverlayRect r, Rgba c) {
    set_colour(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
}

// Traces four quarter-circles clockwise from the top-right corner (cairo's y axis points down).
// Cairo joins each arc to the next with straight edges. new_sub_path keeps the path from being
// joined by a line to the current point. The radius should not exceed half the shorter side.
void rounded_path(cairo_t* cr, double l, double t, double r, double b, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, r - radius, t + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, r - radius, b - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, l + radius, b - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, l + radius, t + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

// One line: control characters become spaces and broken UTF-8 (a decoder can cut a
// character in two) is repaired, since Pango draws nothing for invalid text.
std::string one_line(const std::string& text) {
    // The explicit length lets the whole string be checked. The result is a new allocation, which
    // must be freed with g_free.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    // Working byte by byte is correct for UTF-8 because every byte of a multi-byte character is
    // 0x80 or above, so only ASCII controls and DEL match. Newlines and tabs become spaces, which
    // keeps the layout on one line.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

enum class Ellipsis { No, AtEnd };

// Single line, vertically centred in the rectangle, left-aligned.
void draw_text(cairo_t* cr, const std::string& text, FontSpec font, Rgba colour, OverlayRect r, Ellipsis ellipsis) {
    // A new layout is made on every call so it takes the context's current state. The font
    // description is copied into the layout, so it can be freed at once.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(desc, font.pixels * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.weight);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const std::string line = one_line(text);
    pango_layout_set_text(layout, line.c_str(), -1);
    const int width = r.right - r.left;
    // Only AtEnd gives the layout a width. Without one Pango never wraps or shortens, and long
    // text runs on until the clip below cuts it.
    if (ellipsis == Ellipsis::AtEnd) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    int text_w = 0, text_h = 0;
    // The pixel height centres the line. For example, the rectangle 11..33 is 22 px; with text 15
    // px tall the top goes to 11 + 3.5 = 14.5.
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    // save and restore limit the clip to this call, so later drawing is not confined to the
    // rectangle.
    cairo_save(cr);
    cairo_rectangle(cr, r.left, r.top, width, r.bottom - r.top);
    cairo_clip(cr);
    set_colour(cr, colour);
    cairo_move_to(cr, r.left, r.top + ((r.bottom - r.top) - text_h) / 2.0);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

// Draws at fixed coordinates in the order of the layers, each fill covering what is under it. The
// frame's mode picks the accent used by the border, dot and title.
void paint(cairo_t* cr, const CornerOverlayFrame& f) {
    const Rgba accent = f.mode == CornerOverlayMode::Recording ? kRecordingAccent : kTranscriptionAccent;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

    // The back buffer is reused from frame to frame, and RGB24 has no alpha, so each frame starts
    // by covering the previous one completely.
    fill_rect(cr, {0, 0, W, H}, kBackground);

    // Border: a 2 px line whose outer edge is the rectangle (1, 1, W - 1, H - 1).
    rounded_path(cr, 2, 2, W - 2, H - 2, 5);
    set_colour(cr, accent);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);

    // Blinking dot: 400 ms on, 400 ms off.
    set_colour(cr, corner_dot_lit(f.tick) ? accent : kDotOff);
    cairo_arc(cr, 19.5, 21.5, 5.5, 0, 2 * G_PI);
    cairo_fill(cr);

    draw_text(cr, corner_overlay_title(f.mode, f.seconds), kTitleFont, accent, {32, 11, 230, 33}, Ellipsis::No);

    draw_text(cr, "MIC", kSmallFont, kMicColour, {236, 10, 268, 23}, Ellipsis::No);
    draw_text(cr, "SYS", kSmallFont, kSysColour, {236, 22, 268, 35}, Ellipsis::No);
    // Each meter draws the full-width track first, then the level bar from kMeterLeft to
    // corner_meter_right(level) on top of it, so the unfilled part shows the track colour.
    fill_rect(cr, {kMeterLeft, 13, kMeterRight, 20}, kTrack);
    fill_rect(cr, {kMeterLeft, 13, corner_meter_right(f.cells.mic_level), 20}, kMicColour);
    fill_rect(cr, {kMeterLeft, 25, kMeterRight, 32}, kTrack);
    fill_rect(cr, {kMeterLeft, 25, corner_meter_right(f.cells.sys_level), 32}, kSysColour);

    // Stop button; its hit box is the whole rectangle, edges included.
    const auto& b = kCornerStopButton;
    // The half-pixel inset puts the 1 px stroke on pixel centres, so the edge is sharp and stays
    // inside the button rectangle. fill_preserve keeps the path for the stroke.
    rounded_path(cr, b.left + 0.5, b.top + 0.5, b.right - 0.5, b.bottom - 0.5, 4);
    set_colour(cr, kStopFill);
    cairo_fill_preserve(cr);
    set_colour(cr, kStopEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    draw_text(cr, "■ Стоп", kSmallFont, kWhite, {b.left + 6, b.top, b.right, b.bottom}, Ellipsis::No);

    // The status text can be longer than the panel, so it is shortened with an ellipsis.
    draw_text(cr, corner_status_text(f.cells), kSmallFont, kStatusColour, {14, 38, W - 14, 56}, Ellipsis::AtEnd);

    fill_rect(cr, {12, 60, W - 12, H - 10}, kPanel);
    const RunningLine line = corner_running_line(f.cells);
    // Partial text uses the mic colour, Entry text near-white, and any other kind the placeholder
    // colour.
    const Rgba colour = line.kind == RunningLineKind::Partial ? kMicColour
                        : line.kind == RunningLineKind::Entry ? kEntryColour
                                                              : kPlaceholderColour;
    draw_text(cr, line.text, kBodyFont, colour, {18, 62, W - 18, H - 12}, Ellipsis::AtEnd);
}

// The back buffer: an image surface the frame is painted into whole, then put on the
// window in one request, so a repaint never shows half a frame.
class BackBuffer {
public:
    // RGB24 keeps each pixel in 32 bits with the high byte unused; paint_corner_overlay masks that
    // byte off.
    BackBuffer() : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H)) {}
    ~BackBuffer() { cairo_surface_destroy(surface_); }
    BackBuffer(const BackBuffer&) = delete;
    BackBuffer& operator=(const BackBuffer&) = delete;

    cairo_surface_t* surface() const { return surface_; }
    // Each frame gets its own context, destroyed before the flush, so all drawing is finished
    // before the window copy or paint_corner_overlay reads the pixels.
    void paint_frame(const CornerOverlayFrame& frame) {
        cairo_t* cr = cairo_create(surface_);
        paint(cr, frame);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
    }

private:
    cairo_surface_t* surface_;
};

// Held through shared_ptr by both the owner and the thread. window and ended are atomic so
// native_window and ended can read them without the lock. Both are written under mutex so that
// wait_shown's predicate cannot miss a notify_all.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::uintptr_t> window{0};
    std::atomic<bool> ended{false};
};

// The thread polls this eventfd next to the X socket so the destructor can wake it at once instead
// of after up to one tick. Nothing in this file reads the counter back, so one signal leaves the
// fd readable from then on.
class Wakeup {
public:
    Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wakeup() {
        if (fd_ >= 0) close(fd_);
    }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        // A failed write is ignored: the loop then sees the stop request when its poll times out,
        // at most about one tick later.
        if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

// Passing False to XInternAtom creates atoms that do not exist yet. The values are stored as a
// 32-bit ATOM list, replacing any earlier value of the property.
void set_atom_property(Display* d, Window w, const char* name, std::initializer_list<const char*> values) {
    std::vector<Atom> atoms;
    for (const char* v : values) atoms.push_back(XInternAtom(d, v, False));
    XChangeProperty(d, w, XInternAtom(d, name, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

Window create_window(Display* d, OverlayPoint at) {
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    // Unmanaged: no window manager frames, moves, focuses or lists it.
    attrs.override_redirect = True;
    attrs.background_pixel = BlackPixel(d, screen);
    // Exposure drives repaints, ButtonPress the stop button, StructureNotify the MapNotify that
    // allows painting, and VisibilityChange the re-raise when the window is covered.
    attrs.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask | VisibilityChangeMask;
    const Window w = XCreateWindow(d, RootWindow(d, screen), at.x, at.y, W, H, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    // Known by its class only: a title would match searches for the main window's.
    XClassHint class_hint{const_cast<char*>(kWindowClass), const_cast<char*>(kWindowClass)};
    XSetClassHint(d, w, &class_hint);
    XWMHints hints{};
    // An input hint of False asks not to be given keyboard focus.
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(d, w, &hints);
    // For panels and compositors that read them even on unmanaged windows.
    set_atom_property(d, w, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
    set_atom_property(d, w, "_NET_WM_STATE",
                      {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    return w;
}

// Stays above ordinary windows that are mapped later. Other unmanaged windows (menus,
// the area selection) are left above it, as they are short-lived and want the top.
void raise_over_managed(Display* d, Window self) {
    Window root_ret = 0, parent_ret = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // If the tree query fails, the function returns without raising.
    if (!XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent_ret, &children, &count)) return;
    bool above_self = false;
    bool covered_by_managed = false;
    // Every window listed after self is stacked above it. Only a viewable window that is not
    // override-redirect counts, so menus or other unmanaged windows above it cause no raise.
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
        if (children[i] == self) {
            above_self = true;
            continue;
        }
        if (!above_self) continue;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
            covered_by_managed = true;
    }
    if (children != nullptr) XFree(children);
    if (covered_by_managed) XRaiseWindow(d, self);
}

// Holds the state used only by the worker thread: the parameters, the shared handles and the
// self-stop flag.
class OverlayThread {
public:
    OverlayThread(CornerOverlayParams params, std::shared_ptr<Shared> shared, std::shared_ptr<Wakeup> wakeup)
        : p_(std::move(params)), shared_(std::move(shared)), wakeup_(std::move(wakeup)) {}

    void run(std::stop_token stop) {
        auto conn = x11::Connection::open();
        // On failure run returns without ever publishing a window, so wait_shown returns 0 once
        // the wrapper sets ended.
        if (!conn) {
            log::warn(kLog, "corner overlay: no display", {{"error", conn.error().message()}});
            return;
        }
        Display* d = conn->get();
        const auto monitor = x11::primary_monitor(d);
        // The corner position is computed within the primary monitor, then shifted by that
        // monitor's origin. For example, a monitor at x 1920 with at.x 1600 puts the window at x
        // 3520.
        const OverlayPoint at =
            corner_overlay_position(static_cast<int>(monitor.width), static_cast<int>(monitor.height));
        const Window w = create_window(d, {monitor.x + at.x, monitor.y + at.y});
        // The Xlib surface draws straight onto the window and must match its W×H size.
        cairo_surface_t* target = cairo_xlib_surface_create(d, w, DefaultVisual(d, DefaultScreen(d)), W, H);
        BackBuffer back;
        // Painting waits until MapNotify sets mapped, so nothing is drawn to a window that is not
        // yet shown.
        XMapRaised(d, w);
        XFlush(d);

        std::uint64_t tick = 0;
        bool mapped = false;
        auto next_tick = std::chrono::steady_clock::now() + kTick;
        bool needs_paint = false;
        bool published = false;
        while (!stop.stop_requested() && !conn->broken()) {
            // All queued events are drained before any painting, so several Expose events in a row
            // cause a single repaint.
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                switch (ev.type) {
                    case MapNotify:
                        mapped = true;
                        needs_paint = true;
                        break;
                    case Expose:
                        // A count of 0 marks the last Expose of a series.
                        if (ev.xexpose.count == 0) needs_paint = true;
                        break;
                    case VisibilityNotify:
                        if (ev.xvisibility.state != VisibilityUnobscured) raise_over_managed(d, w);
                        break;
                    case ButtonPress:
                        // on_stop runs on this thread. The loop then ends itself, and the window
                        // is torn down below like on any other stop.
                        if (ev.xbutton.button == Button1 && corner_stop_button_hit(ev.xbutton.x, ev.xbutton.y)) {
                            log::info(kLog, "stop requested from the corner overlay");
                            if (p_.on_stop) p_.on_stop();
                            stop_self_ = true;
                        }
                        break;
                    default: break;
                }
            }
            if (stop_self_ || stop.stop_requested()) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_tick) {
                ++tick;
                next_tick += kTick;
                // Example: next_tick was at 100 ms and a stall lasted until 500 ms. Adding 80
                // gives 180, which is not after 500, so next_tick becomes 580 and the stall costs
                // one tick instead of five quick ones.
                if (next_tick <= now) next_tick = now + kTick;  // after a stall, do not catch up in a burst
                needs_paint = true;
            }
            if (needs_paint && mapped) {
                back.paint_frame(frame(tick));
                cairo_t* cr = cairo_create(target);
                // SOURCE replaces the window's pixels with the buffer instead of blending, so the
                // whole frame lands in one request.
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_surface(cr, back.surface(), 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
                cairo_surface_flush(target);
                needs_paint = false;
                if (!published) {
                    // Announced once the first frame is on the server, not merely mapped.
                    XSync(d, False);
                    publish_window(w);
                    published = true;
                }
            }
            XFlush(d);
            // Painting may have read events into Xlib's queue; look again before sleeping.
            if (XPending(d) > 0) continue;
            // The timeout is the whole milliseconds until the next tick, floored at 0, plus 1. For
            // example, 37.6 ms left becomes 37, then 38, so the wake comes at or just after the
            // tick.
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeup_->fd(), POLLIN, 0}};
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - std::chrono::steady_clock::now());
            poll(fds, 2, static_cast<int>(std::max<std::int64_t>(wait.count(), 0) + 1));
        }

        // The published id is cleared before the window is destroyed, so native_window stops
        // returning it first.
        publish_window(0);
        cairo_surface_destroy(target);
        XDestroyWindow(d, w);
        // The window is gone on the server before the owner learns the thread ended.
        XSync(d, False);
    }

private:
    // The elapsed seconds from started_at_ are truncated to whole seconds. read_cells runs on this
    // thread once per painted frame.
    CornerOverlayFrame frame(std::uint64_t tick) const {
        CornerOverlayFrame f;
        f.mode = p_.mode;
        f.tick = tick;
        f.seconds = std::chrono::duration_cast<std::chrono::seconds>(now() - started_at_).count();
        if (p_.read_cells) f.cells = p_.read_cells();
        return f;
    }
    std::chrono::steady_clock::time_point now() const {
        // An injected clock changes only the elapsed time; tick scheduling in run always uses
        // steady_clock.
        return p_.clock ? p_.clock() : std::chrono::steady_clock::now();
    }
    void publish_window(std::uintptr_t w) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->window.store(w);
        }
        shared_->changed.notify_all();
    }

public:
    // Set by LinuxCornerOverlay before the thread starts and only read afterwards.
    std::chrono::steady_clock::time_point started_at_;

private:
    CornerOverlayParams p_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Wakeup> wakeup_;
    bool stop_self_ = false;
};

class LinuxCornerOverlay final : public CornerOverlay {
public:
    explicit LinuxCornerOverlay(CornerOverlayParams params)
        : shared_(std::make_shared<Shared>()), wakeup_(std::make_shared<Wakeup>()) {
        // The start time is an explicit started_at if given, else the injected clock, else
        // steady_clock. It is taken on the caller's thread, so elapsed time counts from opening.
        const auto opened_at =
            params.started_at.value_or(params.clock ? params.clock() : std::chrono::steady_clock::now());
        auto body = std::make_shared<OverlayThread>(std::move(params), shared_, wakeup_);
        body->started_at_ = opened_at;
        // ended is set only after run returns, and under the mutex, so wait_shown also wakes when
        // the thread quits without ever showing a window.
        thread_ = std::jthread([body, shared = shared_](std::stop_token stop) {
            body->run(stop);
            {
                std::lock_guard lock(shared->mutex);
                shared->ended.store(true);
            }
            shared->changed.notify_all();
        });
    }
    // Order matters: request the stop, signal the eventfd so poll returns, then join. After join
    // the window is destroyed and synced.
    ~LinuxCornerOverlay() override {
        thread_.request_stop();
        wakeup_->signal();
        thread_.join();
    }

    std::uintptr_t native_window() const override { return shared_->window.load(); }
    // Returns the window id once it is published, or 0 after the timeout or if the thread ended
    // without a window.
    std::uintptr_t wait_shown(std::chrono::milliseconds timeout) const override {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, timeout, [&] { return shared_->window.load() != 0 || shared_->ended.load(); });
        return shared_->window.load();
    }
    bool ended() const override { return shared_->ended.load(); }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Wakeup> wakeup_;
    std::jthread thread_;
};

}  // namespace

std::unique_ptr<CornerOverlay> CornerOverlay::open(CornerOverlayParams params) {
    return std::make_unique<LinuxCornerOverlay>(std::move(params));
}

// Renders one frame off-screen into W×H row-major pixels, each 0x00RRGGBB. Rows are read using the
// surface stride, which may be wider than W × 4 bytes.
std::vector<std::uint32_t> paint_corner_overlay(const CornerOverlayFrame& frame) {
    BackBuffer back;
    back.paint_frame(frame);
    std::vector<std::uint32_t> out(std::size_t{W} * H);
    const unsigned char* data = cairo_image_surface_get_data(back.surface());
    const int stride = cairo_image_surface_get_stride(back.surface());
    for (int y = 0; y < H; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < W; ++x) out[std::size_t(y) * W + x] = row[x] & 0xffffffu;
    }
    return out;
}

}  // namespace zt::platform
