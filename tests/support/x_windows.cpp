/*
 * Gives tests their own Xlib connections to inspect a display. XDisplay keeps one connection for
 * its lifetime, reads window properties, attributes and size hints, finds a window by title with a
 * depth-first walk of the whole tree, and waits through wait_until. The free functions each open a
 * short-lived connection to paint the root, look for a viewable top-level window by class, probe
 * for a held grab, or run a shell command with DISPLAY set.
 */
#include "support/x_windows.h"

#include <gtest/gtest.h>
#include "support/child_process.h"
#include "support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace zt::test {
namespace {

// Bad windows come and go while we walk the tree; those errors are expected.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDisplay::XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + name);
    // The handler is process-wide, so errors on every other connection, including those the free
    // functions open, are also ignored.
    XSetErrorHandler(ignore_errors);
}

XDisplay::~XDisplay() { XCloseDisplay(display_); }

std::vector<unsigned long> XDisplay::long_property(XWindowId w, const std::string& name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    const Atom atom = XInternAtom(display_, name.c_str(), False);
    // Asks for up to 1<<20 32-bit units without deleting the property; a failed call or an absent
    // property leaves the result empty.
    if (XGetWindowProperty(display_, w, atom, 0, 1 << 20, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            // Xlib hands 32-bit items out as (sign-extended) longs.
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            // On 64-bit hosts each item fills a long, so the mask keeps the low 32 bits: a stored
            // 0xFFFFFFFF read back as -1 becomes 4294967295.
            for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xffffffffUL);
        }
        XFree(data);
    }
    return out;
}

std::string XDisplay::string_property(XWindowId w, const std::string& name) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    const Atom atom = XInternAtom(display_, name.c_str(), False);
    if (XGetWindowProperty(display_, w, atom, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Only 8-bit properties are kept, and count is then a byte count; any other format reads
        // as an empty string.
        if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return out;
}

std::optional<XWindowId> XDisplay::find_window(const std::string& title, std::optional<pid_t> pid) {
    std::function<std::optional<XWindowId>(Window)> walk = [&](Window w) -> std::optional<XWindowId> {
        if (string_property(w, "_NET_WM_NAME") == title || string_property(w, "WM_NAME") == title) {
            const auto pids = long_property(w, "_NET_WM_PID");
            // With a pid given, a matching title without _NET_WM_PID is passed over, but its
            // children are still searched.
            if (!pid || (!pids.empty() && static_cast<pid_t>(pids[0]) == *pid)) return w;
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        // A window destroyed during the walk fails XQueryTree and counts as having no match
        // beneath it.
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<XWindowId> found;
        for (unsigned i = 0; i < n && !found; ++i) found = walk(children[i]);
        if (children) XFree(children);
        return found;
    };
    return walk(DefaultRootWindow(display_));
}

std::optional<XWindowId> XDisplay::wait_for_window(const std::string& title, std::chrono::milliseconds timeout,
                                                   std::optional<pid_t> pid) {
    std::optional<XWindowId> found;
    (void)wait_until([&] { return (found = find_window(title, pid)).has_value(); }, timeout);
    return found;
}

bool XDisplay::viewable(XWindowId w) {
    XWindowAttributes a{};
    // IsViewable needs the window and all its ancestors mapped, and a failed attribute query
    // counts as not viewable.
    return XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
}

bool XDisplay::wait_viewable(XWindowId w, bool want, std::chrono::milliseconds timeout) {
    return static_cast<bool>(wait_until([&] { return viewable(w) == want; }, timeout));
}

XGeometry XDisplay::geometry(XWindowId w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return {};
    return {a.x, a.y, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height)};
}

std::optional<std::pair<int, int>> XDisplay::min_size(XWindowId w) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair{hints.min_width, hints.min_height};
}

void XDisplay::send_delete_window(XWindowId w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, XSendEvent delivers to the client that created the window, which
    // is how a window manager's close request reaches the application.
    XSendEvent(display_, w, False, NoEventMask, &e);
    // Flushing puts the request on the wire now, because no later call on this connection may
    // flush it.
    XFlush(display_);
}

bool set_root_picture(const std::string& name, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    Display* d = XOpenDisplay(name.c_str());
    if (d == nullptr) return false;
    const int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
    std::vector<uint32_t> words(size_t{width} * height);
    // Each pixel packs red into bits 16–23, green into 8–15 and blue into 0–7, and alpha is
    // dropped: RGBA (255, 128, 0, 255) becomes 0x00FF8000.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = (uint32_t{rgba[i * 4]} << 16) | (uint32_t{rgba[i * 4 + 1]} << 8) | rgba[i * 4 + 2];
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 reinterpret_cast<char*>(words.data()), width, height, 32, 0);
    image->byte_order = LSBFirst;
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
    // Detaching data stops XDestroyImage from freeing the vector's buffer, which the vector still
    // owns.
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreePixmap(d, pixmap);  // the root keeps its own reference
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

bool window_class_viewable(const std::string& display_name, const std::string& window_class) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    bool found = false;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    // Only the root's direct children are checked, so nested windows of the class are never found.
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i) {
            XClassHint hint{};
            XWindowAttributes attrs{};
            if (XGetClassHint(d, children[i], &hint)) {
                found = std::string(hint.res_class) == window_class && XGetWindowAttributes(d, children[i], &attrs) &&
                        attrs.map_state == IsViewable;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
    }
    XCloseDisplay(d);
    return found;
}

bool input_grabbed(const std::string& display_name) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    // A grab on the root succeeds only if no other client holds it, and AlreadyGrabbed means
    // another client does.
    const int pointer = XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    const int keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    // Any grab this probe obtained is released at once, so the probe leaves input as it found it.
    if (pointer == GrabSuccess) XUngrabPointer(d, CurrentTime);
    if (keyboard == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    return pointer == AlreadyGrabbed && keyboard == AlreadyGrabbed;
}

int run_on_display(const std::string& display, const std::string& command) {
    ChildOptions o;
    // Running through sh -c lets the command line use pipes, redirects and quoting.
    o.argv = {"sh", "-c", command};
    o.env = {{"DISPLAY", display}};
    const auto r = run_process(o, std::chrono::seconds(60));
    return r.status.value_or(-1);
}

}  // namespace zt::test
