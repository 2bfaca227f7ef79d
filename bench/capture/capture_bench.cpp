// Prints medians of our screenshot grab, our PNG encoder beside ImageMagick's convert,
// and the area overlay's start-up (call to first dimmed frame on the screen).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <filesystem>

#include "capture/area_overlay.h"
#include "capture/overlay_model.h"
#include "common/png_encoder.h"
#include "capture/screen_grabber.h"
#include "support/x_windows.h"
#include "support/xvfb.h"

// After the project's headers: Xlib defines macros (None, Bool, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

double g_last_min = 0;  // fastest run of the last median_ms call

double median_ms(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    g_last_min = t.front();
    return t[t.size() / 2];
}

// Something like a desktop: flat panels, a gradient, and dense small detail like text.
std::vector<uint8_t> desktop_like(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
            const bool panel = (x / 640 + y / 360) % 2 == 0;
            uint8_t r = panel ? 240 : static_cast<uint8_t>(x * 255 / w);
            uint8_t g = panel ? 240 : static_cast<uint8_t>(y * 255 / h);
            uint8_t b = panel ? 245 : 128;
            if (panel && (y % 18) < 11 && (x % 400) < 300 && (rng() & 3) == 0) r = g = b = 30;  // "text"
            p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
        }
    return px;
}

}  // namespace

int main() {
    constexpr uint32_t kW = 1920, kH = 1080;
    zt::test::Xvfb server(kW, kH);
    setenv("DISPLAY", server.display().c_str(), 1);
    zt::test::set_root_picture(server.display(), kW, kH, desktop_like(kW, kH));
    const std::string tmp = std::filesystem::temp_directory_path().string();

    // Full-screen grab.
    auto rect = zt::full_screen_rect().value();
    (void)zt::grab_screen_rect(rect);  // first call opens the connection
    const double ours = median_ms(200, [&] { (void)zt::grab_screen_rect(rect).value(); });
    const double ours_min = g_last_min;
    std::printf("grab 1920x1080 for a screenshot (RGBA): ours %.3f ms (fastest %.3f)\n", ours, ours_min);

    // PNG of a 4K screenshot.
    constexpr uint32_t kBigW = 3840, kBigH = 2160;
    const auto big = desktop_like(kBigW, kBigH);
    size_t our_size = 0;
    const double enc = median_ms(5, [&] { our_size = zt::encode_png(kBigW, kBigH, big).value().size(); });
    const std::string raw = tmp + "/zt_bench_4k.rgba";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
    const std::string peer_png = tmp + "/zt_bench_4k.png";
    const double conv = median_ms(5, [&] {
        std::system(fmt::format("convert -size {}x{} -depth 8 rgba:{} {}", kBigW, kBigH, raw, peer_png).c_str());
    });
    const auto peer_size = std::filesystem::file_size(peer_png);
    std::printf("encode_png 3840x2160: ours %.1f ms (%zu bytes), convert %.1f ms (%ju bytes), ratio %.3f\n", enc,
                our_size, conv, static_cast<uintmax_t>(peer_size), enc / conv);

    // Overlay: call to first dimmed frame on the screen, then Escape.
    const uint32_t probe_want = zt::dim_pixel([&] {
        auto px = desktop_like(kW, kH);
        const uint8_t* p = px.data() + (size_t{kH - 3} * kW + 7) * 4;
        return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }());
    // Watched through X Damage on a connection of the bench's own: each drawing the server
    // reports, the probe pixel is read once. A bench that polled would take the processor
    // from the overlay it times.
    Display* dpy = XOpenDisplay(server.display().c_str());
    int damage_base = 0, damage_error = 0;
    if (dpy == nullptr || !XDamageQueryExtension(dpy, &damage_base, &damage_error)) return 1;
    const Damage damage = XDamageCreate(dpy, DefaultRootWindow(dpy), XDamageReportNonEmpty);
    auto probe_pixel = [&] {
        XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 7, static_cast<int>(kH) - 3, 1, 1, AllPlanes, ZPixmap);
        const uint32_t v = image != nullptr ? static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF) : 0;
        if (image != nullptr) XDestroyImage(image);
        return v;
    };
    zt::prepare_area_overlay();  // as the program does after start-up
    std::vector<double> opens;
    for (int i = 0; i < 20; ++i) {
        XDamageSubtract(dpy, damage, None, None);
        XSync(dpy, True);
        const auto t0 = Clock::now();
        auto f = std::async(std::launch::async, [] { return zt::run_area_overlay(false); });
        bool shown = false;
        while (!shown && Clock::now() - t0 < std::chrono::seconds(10)) {
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (XPending(dpy) == 0) poll(&p, 1, 100);
            bool drawn = false;
            while (XPending(dpy) > 0) {
                XEvent e;
                XNextEvent(dpy, &e);
                drawn = drawn || e.type == damage_base + XDamageNotify;
            }
            if (!drawn) continue;
            XDamageSubtract(dpy, damage, None, None);
            shown = probe_pixel() == probe_want;
        }
        opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        zt::test::run_on_display(server.display(), "xdotool key Escape");
        f.wait();
    }
    XDamageDestroy(dpy, damage);
    XCloseDisplay(dpy);
    std::sort(opens.begin(), opens.end());
    std::printf("overlay: call to first dimmed frame on screen, median %.1f ms, p90 %.1f ms\n", opens[opens.size() / 2],
                opens[opens.size() * 9 / 10]);
    // One line for the summary that scripts/run-benchmarks.sh prints at the end.
    std::printf("row: | overlay call → first dimmed frame on screen | median %.1f ms, p90 %.1f ms | — | ≤ 50 ms |\n",
                opens[opens.size() / 2], opens[opens.size() * 9 / 10]);
    std::filesystem::remove(raw);
    std::filesystem::remove(peer_png);
    return 0;
}
