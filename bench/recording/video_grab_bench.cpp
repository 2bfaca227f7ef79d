// The video path's cost per 1080p frame, step by step, on a private Xvfb: a plain
// grab of the whole screen (what every frame cost before), a refresh after the whole
// screen was redrawn (full motion), a refresh after a small change and after none
// (an ordinary desktop), and the conversion to I420, whole and for a band of rows.
// Beside it, ImageMagick's `import` of the same screen, once.
//   video_grab_bench [ROUNDS]   (default 200)
#include <X11/Xlib.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/api/screen.h"
#include "recording/i420.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kW = 1920, kH = 1080;

struct Figures {
    double median_ms = 0, p90_ms = 0;
    double cpu_median_ms = 0;  // this thread's own processor time: without the wait for the X server
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// `prepare` runs untimed before each timed `step`.
Figures time_it(int rounds, const std::function<void(int)>& prepare, const std::function<void()>& step) {
    std::vector<double> ms, cpu;
    for (int i = 0; i < rounds; ++i) {
        if (prepare) prepare(i);
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        step();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back(thread_cpu_ms() - c0);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], cpu[cpu.size() / 2]};
}

void row(const char* what, Figures f) {
    std::printf("%-46s | %8.3f | %8.3f | %8.3f\n", what, f.median_ms, f.p90_ms, f.cpu_median_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    zt::test::Xvfb xvfb(kW, kH, 24);
    zt::test::ScopedEnv display("DISPLAY", xvfb.display());
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    if (!dpy) return 1;
    Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    // Draws and waits until the server has done it, so the timed step sees the drawing.
    auto draw = [&](unsigned long colour, int x, int y, unsigned w, unsigned h) {
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, root, gc, x, y, w, h);
        XSync(dpy, False);
    };
    // A picture with detail everywhere, so no step gets an easy flat screen.
    for (unsigned y = 0; y < kH; y += 8)
        for (unsigned x = 0; x < kW; x += 64) draw((x * 2654435761u + y * 40503u) & 0xFFFFFF, x, y, 64, 8);

    auto reader = zt::platform::ScreenReader::open();
    if (!reader) return 2;
    std::vector<std::uint8_t> pixels(std::size_t{kW} * kH * 4);
    zt::I420Planes planes;
    (void)reader->refresh_bgra(0, 0, kW, kH, pixels);

    std::printf("1920×1080, %d rounds each, milliseconds (cpu: this thread's own time, median)\n%-46s | %8s | %8s | %8s\n",
                rounds, "step", "median", "p90", "cpu");
    row("read_bgra, whole screen (the old video grab)",
        time_it(rounds, {}, [&] { (void)reader->read_bgra(0, 0, kW, kH, pixels); }));
    row("refresh_bgra, whole screen redrawn",
        time_it(rounds, [&](int i) { draw(i % 2 ? 0x336699 : 0x996633, 0, 0, kW, kH); },
                [&] { (void)reader->refresh_bgra(0, 0, kW, kH, pixels); }));
    row("refresh_bgra, a 9×14 cursor redrawn",
        time_it(rounds, [&](int i) { draw(i % 2 ? 0xC8C8C8 : 0x101010, 500, 400, 9, 14); },
                [&] { (void)reader->refresh_bgra(0, 0, kW, kH, pixels); }));
    row("refresh_bgra, nothing drawn",
        time_it(rounds, {}, [&] { (void)reader->refresh_bgra(0, 0, kW, kH, pixels); }));
    row("bgra_to_i420, whole frame",
        time_it(rounds, {}, [&] { zt::bgra_to_i420(pixels, kW, kH, planes); }));
    row("bgra_to_i420_rows, 18 rows",
        time_it(rounds, {}, [&] { zt::bgra_to_i420_rows(pixels, kW, kH, 400, 418, planes); }));

    zt::test::TempDir dir;
    const auto t0 = Clock::now();
    auto r = zt::test::run_process({{"import", "-window", "root", (dir / "shot.png").string()}, {}, {}},
                                   std::chrono::minutes(1));
    row("import -window root (peer, once)",
        {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), 0, 0});
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    return r.status == 0 ? 0 : 3;
}
