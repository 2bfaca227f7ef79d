// Key press to area overlay mapped: the real program (its 20 ms dispatcher poll, the
// overlay thread and its frozen picture) beside a bare client that grabs a key and maps a
// window the moment the press arrives, on the same X server in the same run.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Waits for the MapNotify of a top-level window called `name`; its delay from `start`.
std::optional<double> wait_mapped(Display* d, const char* name, Clock::time_point start, std::chrono::seconds limit) {
    while (Clock::now() - start < limit) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && name_of(d, e.xmap.window) == name) {
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        }
        std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
}

void wait_unmapped(Display* d, const char* name) {
    const auto start = Clock::now();
    while (Clock::now() - start < 5s) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if ((e.type == UnmapNotify && name_of(d, e.xunmap.window) == name) || e.type == DestroyNotify) return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// The peer: grabs Ctrl+Shift+Y and maps its own override-redirect window on the press.
void run_peer(const std::string& display, std::atomic<bool>& stop) {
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
    while (!stop) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != KeyPress) continue;
            if (XLookupKeysym(&e.xkey, 0) == XK_y) XMapRaised(d, w);
            else XUnmapWindow(d, w);
            XFlush(d);
        }
        std::this_thread::sleep_for(200us);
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
    std::this_thread::sleep_for(1s);

    std::atomic<bool> stop{false};
    std::thread peer(run_peer, desktop.display(), std::ref(stop));
    std::this_thread::sleep_for(300ms);

    Display* d = XOpenDisplay(desktop.display().c_str());
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);

    std::vector<double> program_shown, program_hidden, bare;
    for (int i = 0; i < runs; ++i) {
        // The first press finds the main window shown (it hides it for 45 ms first);
        // a cancelled selection leaves it hidden for the later ones, until a second
        // start of the program brings it back.
        const bool shown_case = i % 2 == 0;
        if (shown_case) {
            (void)zt::test::run_process(options, 20s);
            std::this_thread::sleep_for(400ms);
        }
        XSync(d, True);  // drop older notifications
        const auto start = Clock::now();
        press(d, XK_s);
        if (auto ms = wait_mapped(d, kOverlayName, start, 5s)) (shown_case ? program_shown : program_hidden).push_back(*ms);
        std::this_thread::sleep_for(150ms);
        press(d, XK_Escape, true);
        wait_unmapped(d, kOverlayName);
        std::this_thread::sleep_for(150ms);

        XSync(d, True);
        const auto peer_start = Clock::now();
        press(d, XK_y);
        if (auto ms = wait_mapped(d, kPeerName, peer_start, 5s)) bare.push_back(*ms);
        press(d, XK_Escape, true);
        wait_unmapped(d, kPeerName);
        std::this_thread::sleep_for(50ms);
    }
    stop = true;
    peer.join();
    XCloseDisplay(d);

    std::printf("key press -> window mapped, Xvfb 1920x1080, %d presses each\n", runs);
    print("program, main window shown (45 ms hide)", program_shown);
    print("program, main window hidden", program_hidden);
    print("bare XGrabKey client mapping a window (peer)", bare);
    return 0;
}
