#include "platform/linux/x11_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <utility>

#include <X11/extensions/Xrandr.h>

#include "common/logging.h"

namespace zt::platform::x11 {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::platform::x11";

// Returning from the process-wide I/O handler lets Xlib call the per-display exit
// handler: ours marks the connection broken, Xlib's default one (connections opened
// elsewhere) still ends the process as before.
int on_io_error(Display* display) {
    log::warn(kLog, "X server connection lost", {{"display", DisplayString(display)}});
    return 0;
}

std::mutex g_traps_mutex;
std::map<Display*, int>& traps() {
    static std::map<Display*, int> m;
    return m;
}
XErrorHandler g_previous_handler = nullptr;

// libXrandr keeps one table for the whole process of the connections it serves (set up
// at a connection's first RandR call, torn down by its close), and two threads using it
// on their own connections at once corrupted the heap: a full-screen toggle asking for
// the screen's size on the frame loop while the corner overlay placed itself on its
// thread. Every RandR call of ours, and every close (which runs RandR's clean-up), holds
// this lock.
std::mutex g_randr_mutex;

int on_protocol_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(g_traps_mutex);
        auto it = traps().find(display);
        if (it != traps().end()) {
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
    }
    if (g_previous_handler != nullptr) return g_previous_handler(display, event);
    // Xlib's own default prints and exits; a stray error is not worth the program.
    log::warn(kLog, "X protocol error",
              {{"code", std::to_string(event->error_code)}, {"request", std::to_string(event->request_code)}});
    return 0;
}

void install_handlers_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetIOErrorHandler(on_io_error);
        XErrorHandler previous = XSetErrorHandler(nullptr);
        XErrorHandler xlib_default = XSetErrorHandler(on_protocol_error);
        // Xlib's default handler exits; chain only to a handler someone installed on purpose.
        g_previous_handler = previous == xlib_default ? nullptr : previous;
    });
}

}  // namespace

struct Connection::Shared {
    std::atomic<bool> broken{false};
};

namespace {
void on_connection_lost(Display*, void* user_data) { static_cast<std::atomic<bool>*>(user_data)->store(true); }
}  // namespace

Result<Connection> Connection::open(const char* name) {
    install_handlers_once();
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        const char* shown = name != nullptr ? name : XDisplayName(nullptr);
        return fail(fmt::format("cannot open X display \"{}\"", shown ? shown : ""));
    }
    auto* shared = new Shared;
    XSetIOErrorExitHandler(display, on_connection_lost, &shared->broken);
    return Connection(display, shared);
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), shared_(std::exchange(other.shared_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        reset();
        display_ = std::exchange(other.display_, nullptr);
        shared_ = std::exchange(other.shared_, nullptr);
    }
    return *this;
}

Connection::~Connection() { reset(); }

void Connection::reset() {
    if (display_ != nullptr) {
        std::lock_guard lock(g_randr_mutex);
        XCloseDisplay(display_);
    }
    delete shared_;
    display_ = nullptr;
    shared_ = nullptr;
}

bool Connection::broken() const { return shared_ == nullptr || shared_->broken.load(); }

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    install_handlers_once();
    XSync(display_, False);  // earlier requests' errors are not ours
    std::lock_guard lock(g_traps_mutex);
    traps()[display_] = 0;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    std::lock_guard lock(g_traps_mutex);
    traps().erase(display_);
}

int ErrorTrap::sync_and_take() {
    XSync(display_, False);
    return take();
}

int ErrorTrap::take() {
    std::lock_guard lock(g_traps_mutex);
    int code = traps()[display_];
    traps()[display_] = 0;
    return code;
}

MonitorGeometry primary_monitor(Display* display) {
    Window root = DefaultRootWindow(display);
    MonitorGeometry whole{0, 0, static_cast<uint32_t>(std::max(DisplayWidth(display, DefaultScreen(display)), 1)),
                          static_cast<uint32_t>(std::max(DisplayHeight(display, DefaultScreen(display)), 1))};
    int event_base = 0;
    int error_base = 0;
    std::lock_guard lock(g_randr_mutex);
    if (!XRRQueryExtension(display, &event_base, &error_base)) return whole;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) return whole;
    std::optional<MonitorGeometry> found;
    auto geometry_of = [&](RROutput output) -> std::optional<MonitorGeometry> {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
        if (info == nullptr) return std::nullopt;
        std::optional<MonitorGeometry> g;
        if (info->connection == RR_Connected && info->crtc != 0) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                if (crtc->width > 0 && crtc->height > 0)
                    g = MonitorGeometry{crtc->x, crtc->y, crtc->width, crtc->height};
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
        return g;
    };
    if (RROutput primary = XRRGetOutputPrimary(display, root); primary != 0) found = geometry_of(primary);
    for (int i = 0; !found && i < resources->noutput; ++i) found = geometry_of(resources->outputs[i]);
    XRRFreeScreenResources(resources);
    return found.value_or(whole);
}

}  // namespace zt::platform::x11
