/*
 * Starts a headless X desktop with trayer as its dock and inspects it through its own Xlib
 * connection. The constructor launches trayer and waits up to 10 s for a viewable window named
 * "panel", so every Desktop a test receives already has a dock. windows() walks the whole window
 * tree, converts each window's geometry to root coordinates, and reads its name, class and pid.
 * tray_icons and open_menu filter that list. fill_root and grab paint and read the root window,
 * send_delete_window imitates a window manager's close, and xdotool runs that tool against this
 * display.
 */
#include <gtest/gtest.h>

#include "desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

namespace zt::test {
namespace {

// Turns a failed open into an exception that carries the error chain, so a member initializer can
// use it.
platform::x11::Connection open_or_throw(const std::string& name) {
    auto c = platform::x11::Connection::open(name.c_str());
    if (!c) throw std::runtime_error(c.error().chain());
    return std::move(*c);
}

void walk(Display* d, Window w, int parent_x, int parent_y, std::vector<WindowInfo>& out) {
    XWindowAttributes a{};
    // A window destroyed after its parent listed it fails here, and it and its subtree are left
    // out rather than reported with zeroed fields.
    if (!XGetWindowAttributes(d, w, &a)) return;
    WindowInfo info;
    info.id = w;
    info.x = parent_x + a.x;
    info.y = parent_y + a.y;
    info.width = a.width;
    info.height = a.height;
    info.viewable = a.map_state == IsViewable;
    info.override_redirect = a.override_redirect;
    if (char* name = nullptr; XFetchName(d, w, &name) && name) {
        info.name = name;
        XFree(name);
    }
    if (XClassHint hint{}; XGetClassHint(d, w, &hint)) {
        if (hint.res_class) info.klass = hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for at most one 32-bit CARDINAL item; Xlib hands format-32 data back as an array of
    // long, which is why the cast reads a long. Any count other than 1 leaves pid at 0.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (count == 1) info.pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    // Pushed before the recursion, which is what keeps parents ahead of their children.
    out.push_back(info);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        // The border width is added because child coordinates are measured from the parent's
        // inside corner, not its outer one.
        for (unsigned i = 0; i < n; ++i) walk(d, children[i], info.x + a.border_width, info.y + a.border_width, out);
        if (children) XFree(children);
    }
}

}  // namespace

// Members are built in declaration order, so headless_ is running before connection_ opens its
// display. trayer_ is started in the body afterwards, and on destruction connection_ closes first,
// then trayer_, then headless_.
Desktop::Desktop() : headless_({.width = 1280, .height = 800}), connection_(open_or_throw(headless_.display())) {
    trayer_ = std::make_unique<ChildProcess>(
        ChildOptions{{"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                      "--SetDockType", "true", "--transparent", "false", "--tint", "0x333333"}});
    // Polls the tree until trayer's panel is mapped; tray_icons looks for icons only inside such a
    // panel.
    const auto docked = test::wait_until(
        [&] {
            for (const auto& w : windows()) {
                if (w.name == "panel" && w.viewable) return true;
            }
            return false;
        },
        std::chrono::seconds(10), "trayer's panel");
    if (!docked) throw std::runtime_error(docked.message());
}

Desktop::~Desktop() = default;

std::vector<WindowInfo> Desktop::windows() {
    std::vector<WindowInfo> out;
    platform::x11::ErrorTrap trap(x());  // windows vanish while we walk
    // Starting at the root with origin 0,0 makes every recorded x and y relative to the root.
    walk(x(), DefaultRootWindow(x()), 0, 0, out);
    (void)trap.sync_and_take();
    return out;
}

// For each viewable panel, keeps the windows whose rectangle lies wholly inside it. For example, a
// panel at (1000,0) of size 280x32 contains an icon at (1200,4) of size 24x24, since the icon ends
// at 1224,28. A window inside two panels would be listed twice.
std::vector<WindowInfo> Desktop::tray_icons(const std::string& name) {
    const auto all = windows();
    std::vector<WindowInfo> icons;
    for (const auto& panel : all) {
        if (panel.name != "panel" || !panel.viewable) continue;
        for (const auto& w : all) {
            // Widths are cast to int before adding, so the sums stay signed next to possibly
            // negative x and y.
            const bool inside = w.x >= panel.x && w.y >= panel.y && w.x + int(w.width) <= panel.x + int(panel.width) &&
                                w.y + int(w.height) <= panel.y + int(panel.height);
            if (inside && w.viewable && w.name == name && w.id != panel.id) icons.push_back(w);
        }
    }
    return icons;
}

// Returns the largest viewable override-redirect window that is at least 60 by 60, or nullopt when
// there is none.
std::optional<WindowInfo> Desktop::open_menu() {
    std::optional<WindowInfo> best;
    for (const auto& w : windows()) {
        // GTK menus are override-redirect toplevels taller than an item.
        if (!w.viewable || !w.override_redirect || w.height < 60 || w.width < 60) continue;
        // The strict comparison means that of two windows with equal area, the first one found is
        // kept.
        if (!best || w.width * w.height > best->width * best->height) best = w;
    }
    return best;
}

void Desktop::fill_root(unsigned long rgb) {
    // Depth 24 TrueColor: the pixel value is the colour.
    XSetWindowBackground(x(), DefaultRootWindow(x()), rgb);
    XClearWindow(x(), DefaultRootWindow(x()));
    // Syncs so the repaint has reached the server before a following grab reads the screen.
    XSync(x(), False);
}

// Returns width*height*4 bytes, row by row, as R, G, B, 255 per pixel; the result is empty when
// XGetImage fails. The shifts assume the 0xRRGGBB pixel layout that fill_root also relies on.
std::vector<std::uint8_t> Desktop::grab(int x0, int y0, unsigned width, unsigned height) {
    XImage* image = XGetImage(x(), DefaultRootWindow(x()), x0, y0, width, height, AllPlanes, ZPixmap);
    std::vector<std::uint8_t> out;
    if (!image) return out;
    out.reserve(std::size_t(width) * height * 4);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned xx = 0; xx < width; ++xx) {
            const unsigned long p = XGetPixel(image, int(xx), int(y));
            out.insert(out.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p), 255});
        }
    }
    XDestroyImage(image);
    return out;
}

// Sends WM_PROTOCOLS with WM_DELETE_WINDOW straight to the window. With an empty event mask,
// XSendEvent delivers it to the client that created the window.
void Desktop::send_delete_window(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x(), window, False, NoEventMask, &e);
    XSync(x(), False);
}

// Sets DISPLAY to this desktop for the child and allows 10 s; -1 stands for a run where
// run_process reports no exit status.
int Desktop::xdotool(const std::vector<std::string>& args) {
    ChildOptions options{{"xdotool"}, {{"DISPLAY", display()}}};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const auto r = run_process(options, std::chrono::seconds(10));
    return r.status.value_or(-1);
}

}  // namespace zt::test
