// Key press to area overlay mapped, and to its first dimmed frame on the screen: the
// real program (dispatcher, overlay thread, frozen picture) beside a bare client that
// grabs a key and maps a window the moment the press arrives, on the same X server in
// the same run. Every wait sleeps on the X connection: a polling bench would take the
// processor from the program it times.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/headless_desktop.h"
#include "support/program_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kOverlayName = "PelorinFastOverlayWnd";
constexpr const char* kPeerName = "latency-peer";

void press(Display* d, KeySym key, bool escape_only = false) {
    auto send = [&](KeySym s, bool down) { XTestFakeKeyEvent(d, XKeysymToKeycode(d, s), down, CurrentTime); };
    if (escape_only) {
        send(key, true);
        send(key, false);
    } else {
        send(XK_Control_L, true);
        send(XK_Shift_L, true);
        send(key, true);
        send(key, false);
        send(XK_Shift_L, false);
        send(XK_Control_L, false);
    }
    XFlush(d);
}

std::string name_of(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// Sleeps until the connection has input or `until` passes; false once it passed.
bool wait_input(Display* d, Clock::time_point until) {
    XFlush(d);
    if (XPending(d) > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left) + 1);
    return true;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The screen's pixel at (x, y) as 0xRRGGBB.
unsigned long screen_pixel(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long v = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return v;
}

struct Shown {
    std::optional<double> mapped_ms;  // MapNotify of the window called `name`
    std::optional<double> drawn_ms;   // the probe pixel left `before` (the first frame is on the screen)
};

// Waits for the window called `name` to be mapped and, when `probe` is given, for the
// screen's pixel there to change from `before`, checked at each drawing the server reports.
struct Watch {
    Damage damage = 0;
    int event_base = 0;
};

Shown wait_shown(Display* d, const char* name, Clock::time_point start, std::chrono::seconds limit, Watch watch,
                 std::optional<std::pair<int, int>> probe, unsigned long before) {
    Shown out;
    const auto until = start + limit;
    while ((!out.mapped_ms || (probe && !out.drawn_ms)) && wait_input(d, until)) {
        bool drawn = false;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && !out.mapped_ms && name_of(d, e.xmap.window) == name)
                out.mapped_ms = since(start);
            if (e.type == watch.event_base + XDamageNotify) drawn = true;
        }
        if (!probe || !drawn) continue;
        XDamageSubtract(d, watch.damage, None, None);  // the next drawing reports again
        if (out.mapped_ms && !out.drawn_ms && screen_pixel(d, probe->first, probe->second) != before)
            out.drawn_ms = since(start);
    }
    return out;
}

void wait_unmapped(Display* d, const char* name) {
    const auto until = Clock::now() + 5s;
    while (wait_input(d, until)) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if ((e.type == UnmapNotify && name_of(d, e.xunmap.window) == name) || e.type == DestroyNotify) return;
        }
    }
}

// True while another client holds the keyboard grab (found by trying to grab it, and
// letting go at once when that works; the overlay retries its grab every 25 ms).
bool keyboard_grabbed_elsewhere(Display* d) {
    const int r = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (r == GrabSuccess) {
        XUngrabKeyboard(d, CurrentTime);
        XSync(d, False);
    }
    return r == AlreadyGrabbed;
}

bool wait_keyboard_grab(Display* d, bool grabbed) {
    const auto start = Clock::now();
    while (Clock::now() - start < 5s) {
        if (keyboard_grabbed_elsewhere(d) == grabbed) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Whether a top-level window called `name` is viewable (no window manager: top-level
// windows are the root's children).
bool viewable(Display* d, const char* name) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned n = 0;
    bool found = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n) == 0) return false;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        found =
            name_of(d, children[i]) == name && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
    }
    if (children) XFree(children);
    return found;
}

// The peer: grabs Ctrl+Shift+Y and maps its own override-redirect window on the press.
void run_peer(const std::string& display, std::atomic<bool>& stop, std::promise<void>& grabbed) {
    Display* d = XOpenDisplay(display.c_str());
    Window root = DefaultRootWindow(d);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    Window w = XCreateWindow(d, root, 0, 0, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &attrs);
    XStoreName(d, w, kPeerName);
    XGrabKey(d, XKeysymToKeycode(d, XK_y), ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XGrabKey(d, XKeysymToKeycode(d, XK_Escape), 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    grabbed.set_value();
    while (!stop) {
        if (!wait_input(d, Clock::now() + 50ms)) continue;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != KeyPress) continue;
            if (XLookupKeysym(&e.xkey, 0) == XK_y)
                XMapRaised(d, w);
            else
                XUnmapWindow(d, w);
            XFlush(d);
        }
    }
    XCloseDisplay(d);
}

struct Stats {
    double median, p90, max;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back()};
}
void print(const char* what, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    const Stats s = stats(v);
    std::printf("%-44s n=%2zu  median %6.1f ms  p90 %6.1f ms  max %6.1f ms\n", what, v.size(), s.median, s.p90, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows vanish while we read their names
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    zt::test::HeadlessDesktop desktop;
    zt::test::ProgramHome root;
    // A second argument names another build to time instead (to compare two builds in turn).
    const std::string program = argc > 2 ? argv[2] : ZT_PROGRAM;
    zt::test::ChildOptions options{{program}, root.env(), root.path()};
    zt::test::ChildProcess app(options);
    if (!app.wait_for_stdout("Started", 60s)) {
        std::fprintf(stderr, "the program did not start\n%s", app.stderr_text().c_str());
        return 1;
    }
    // "Started" comes once the hotkeys are grabbed.

    std::atomic<bool> stop{false};
    std::promise<void> peer_grabbed;
    std::thread peer(run_peer, desktop.display(), std::ref(stop), std::ref(peer_grabbed));
    peer_grabbed.get_future().wait();

    Display* d = XOpenDisplay(desktop.display().c_str());
    const Window root_window = DefaultRootWindow(d);
    XSelectInput(d, root_window, SubstructureNotifyMask);
    // A grey background, so the dimmed first frame changes the probe pixel (bottom left,
    // away from the main window).
    XSetWindowBackground(d, root_window, 0x808080);
    XClearWindow(d, root_window);
    Watch watch;
    int damage_error = 0;
    if (XDamageQueryExtension(d, &watch.event_base, &damage_error))
        watch.damage = XDamageCreate(d, root_window, XDamageReportNonEmpty);
    const std::pair<int, int> probe{5, DisplayHeight(d, DefaultScreen(d)) - 5};
    XSync(d, False);
    const unsigned long grey = screen_pixel(d, probe.first, probe.second);

    std::vector<double> program_shown, program_hidden, bare, drawn_shown, drawn_hidden;
    for (int i = 0; i < runs; ++i) {
        // The first press finds the main window shown (it hides it for 45 ms first);
        // a cancelled selection leaves it hidden for the later ones, until a second
        // start of the program brings it back.
        const bool shown_case = i % 2 == 0;
        if (shown_case) {
            (void)zt::test::run_process(options, 20s);
            const auto asked = Clock::now();
            while (!viewable(d, "Zorvik Tavolin") && Clock::now() - asked < 10s) std::this_thread::sleep_for(5ms);
        }
        if (watch.damage != 0) XDamageSubtract(d, watch.damage, None, None);
        XSync(d, True);  // drop older notifications
        const auto start = Clock::now();
        press(d, XK_s);
        const Shown shown = wait_shown(d, kOverlayName, start, 5s, watch,
                                       watch.damage != 0 ? std::optional(probe) : std::nullopt, grey);
        if (shown.mapped_ms) (shown_case ? program_shown : program_hidden).push_back(*shown.mapped_ms);
        if (shown.drawn_ms) (shown_case ? drawn_shown : drawn_hidden).push_back(*shown.drawn_ms);
        // Escape counts only once the overlay holds the keyboard.
        wait_keyboard_grab(d, true);
        press(d, XK_Escape, true);
        wait_unmapped(d, kOverlayName);
        wait_keyboard_grab(d, false);

        XSync(d, True);
        const auto peer_start = Clock::now();
        press(d, XK_y);
        if (auto ms = wait_shown(d, kPeerName, peer_start, 5s, watch, std::nullopt, 0).mapped_ms) bare.push_back(*ms);
        press(d, XK_Escape, true);
        wait_unmapped(d, kPeerName);
    }
    stop = true;
    peer.join();
    if (watch.damage != 0) XDamageDestroy(d, watch.damage);
    XCloseDisplay(d);

    std::printf("key press -> window mapped, Xvfb 1920x1080, %d presses each\n", runs);
    print("program, main window shown (waits for its unmap)", program_shown);
    print("program, main window hidden", program_hidden);
    print("bare XGrabKey client mapping a window (peer)", bare);
    std::printf("key press -> first dimmed frame on the screen\n");
    print("program, main window shown", drawn_shown);
    print("program, main window hidden", drawn_hidden);
    // Lines for the summary that scripts/run-benchmarks.sh prints at the end.
    if (!program_hidden.empty() && !bare.empty()) {
        const Stats ours = stats(program_hidden), peer = stats(bare);
        std::printf(
            "row: | hotkey → area overlay mapped, window hidden | median %.1f ms, p90 %.1f ms | bare XGrabKey "
            "client: median %.1f ms, p90 %.1f ms | median ≤ 40 ms, p90 ≤ 60 ms |\n",
            ours.median, ours.p90, peer.median, peer.p90);
    }
    if (!drawn_hidden.empty()) {
        const Stats ours = stats(drawn_hidden);
        std::printf(
            "row: | hotkey → first dimmed frame on screen, window hidden | median %.1f ms, p90 %.1f ms | — | — |\n",
            ours.median, ours.p90);
    }
    return 0;
}
