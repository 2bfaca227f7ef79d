// The video path's cost per 1080p frame, step by step, on a private Xvfb: a refresh
// and its conversion to I420 after the whole screen was redrawn (full motion), after a
// small change and after none (an ordinary desktop), the two steps apart, and a plain
// grab into a packed buffer plus a whole conversion (the path before the reader kept
// the picture). Beside them the floor: one bare XShmGetImage of the same screen, the
// server's copy that every grab of this display pays.
//   video_grab_bench [ROUNDS]   (default 200)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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

Figures row(const char* what, Figures f) {
    std::printf("%-58s | %8.3f | %8.3f | %8.3f\n", what, f.median_ms, f.p90_ms, f.cpu_median_ms);
    return f;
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
    zt::platform::BgraRows picture;
    (void)reader->refresh_bgra(0, 0, kW, kH, picture);
    // One frame of the video thread: the refresh, then the changed rows converted from the held picture.
    auto video_frame = [&] {
        auto changed = reader->refresh_bgra(0, 0, kW, kH, picture);
        if (changed && *changed)
            zt::bgra_to_i420_rows(picture.data, picture.stride, kW, kH, (*changed)->top, (*changed)->bottom, planes);
    };
    auto redraw_all = [&](int i) { draw(i % 2 ? 0x336699 : 0x996633, 0, 0, kW, kH); };
    auto redraw_cursor = [&](int i) { draw(i % 2 ? 0xC8C8C8 : 0x101010, 500, 400, 9, 14); };

    std::printf(
        "1920×1080, %d rounds each, milliseconds (cpu: this thread's own time, median)\n%-58s | %8s | %8s | %8s\n",
        rounds, "step", "median", "p90", "cpu");
    const Figures full =
        row("video frame, whole screen redrawn (refresh + convert)", time_it(rounds, redraw_all, video_frame));
    row("video frame, a 9×14 cursor redrawn", time_it(rounds, redraw_cursor, video_frame));
    row("video frame, nothing drawn", time_it(rounds, {}, video_frame));
    row("  refresh_bgra alone, whole screen redrawn",
        time_it(rounds, redraw_all, [&] { (void)reader->refresh_bgra(0, 0, kW, kH, picture); }));
    row("  bgra_to_i420_rows alone, whole held picture",
        time_it(rounds, {}, [&] { zt::bgra_to_i420_rows(picture.data, picture.stride, kW, kH, 0, kH, planes); }));
    const Figures packed =
        row("packed grab + whole conversion (read_bgra, bgra_to_i420)", time_it(rounds, redraw_all, [&] {
                (void)reader->read_bgra(0, 0, kW, kH, pixels);
                zt::bgra_to_i420(pixels, kW, kH, planes);
            }));

    // The floor: the server's copy into shared memory, nothing done with it.
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), DefaultDepth(dpy, DefaultScreen(dpy)),
                                    ZPixmap, nullptr, &shm, kW, kH);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * kH, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(dpy, &shm);
    XSync(dpy, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const Figures floor = row("bare XShmGetImage, whole screen (peer: the floor)",
                              time_it(rounds, redraw_all, [&] { XShmGetImage(dpy, root, image, 0, 0, AllPlanes); }));
    // One line for the summary that scripts/run-benchmarks.sh prints at the end.
    // Our processor time is what the path costs; the wall time adds the wait for the X
    // server's copy, which the floor shows.
    std::printf(
        "row: | 1080p grab for a video frame, whole screen redrawn, to I420 | %.2f ms CPU (wall %.2f ms) | "
        "packed grab + conversion %.2f ms CPU; bare XShmGetImage wall %.2f ms | ≤ 1 ms |\n",
        full.cpu_median_ms, full.median_ms, packed.cpu_median_ms, floor.median_ms);
    XShmDetach(dpy, &shm);
    XSync(dpy, False);
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
    return 0;
}
