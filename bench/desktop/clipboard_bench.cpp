// Prints medians of a 1920x1080 clipboard copy: how long the frame loop waits,
// and how long a paste takes, ours against xclip serving an already encoded PNG.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/png_encoder.h"
#include "platform/api/clipboard.h"
#include "platform/linux/gtk_thread.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/headless_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Returns the middle timing of `runs` calls; with 9 runs that is the fifth fastest. `runs` must be
// at least 1.
double median_ms(int runs, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Flat panels, a gradient and scattered dark dots like text: compresses like a desktop.
std::vector<uint8_t> desktop_like(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t{w} * h * 4);
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
            const bool panel = (x / 640 + y / 360) % 2 == 0;
            uint8_t v = (panel && (y % 18) < 11 && (rng() & 3) == 0) ? 30 : 240;
            p[0] = panel ? v : static_cast<uint8_t>(x * 255 / w);
            p[1] = panel ? v : static_cast<uint8_t>(y * 255 / h);
            p[2] = panel ? v : 128;
            p[3] = 255;
        }
    }
    return px;
}

}  // namespace

int main() {
    zt::test::HeadlessDesktop desktop;
    constexpr uint32_t w = 1920, h = 1080;
    const std::vector<uint8_t> rgba = desktop_like(w, h);
    zt::test::TempDir dir;
    // Encoded once ahead of time and saved, so xclip serves a PNG that is already made.
    const auto png = zt::encode_png(w, h, rgba);
    if (!png) return 1;
    zt::test::write_file(dir / "peer.png", std::string(png->begin(), png->end()));

    // Reads the clipboard as image/png through xclip within 30 s; the output is discarded.
    auto paste = [&] { zt::test::run_process({{"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}}, 30s); };
    if (!zt::platform::set_clipboard_image(w, h, rgba)) return 1;  // starts GTK outside the timings
    const int runs = 9;
    // Times only the call itself, which is the time the frame loop spends waiting.
    const double ours_call = median_ms(runs, [&] { (void)zt::platform::set_clipboard_image(w, h, rgba); });
    // Includes the set call and a full paste, so any PNG encoding done on request falls inside
    // this timing.
    const double ours_paste = median_ms(runs, [&] {
        (void)zt::platform::set_clipboard_image(w, h, rgba);
        paste();
    });
    const std::string png_path = (dir / "peer.png").string();
    // xclip takes the clipboard and serves the file, then the same paste reads it back.
    const double peer_paste = median_ms(runs, [&] {
        zt::test::run_process({{"xclip", "-selection", "clipboard", "-t", "image/png", "-i", png_path}}, 30s);
        paste();
    });
    // The encode is timed alone so it can be added to the peer's figure, giving a comparison in
    // which both sides encode.
    const double encode = median_ms(runs, [&] { (void)zt::encode_png(w, h, rgba); });
    // Stops the GTK thread started by the first set_clipboard_image before the results are
    // printed.
    zt::platform::gtk::shutdown_gtk_thread();

    fmt::print("clipboard 1920x1080 (medians of {})\n", runs);
    fmt::print("  frame loop waits (set_clipboard_image): {:.2f} ms\n", ours_call);
    fmt::print("  ours: set + first paste (PNG encoded on request): {:.1f} ms\n", ours_paste);
    fmt::print("  peer: xclip -i of a ready PNG + paste: {:.1f} ms\n", peer_paste);
    fmt::print("  peer with the PNG encoded by encode_png first: {:.1f} ms\n", encode + peer_paste);
    fmt::print("  ratio ours/peer: {:.2f} (ready PNG), {:.2f} (encoded first)\n", ours_paste / peer_paste,
               ours_paste / (encode + peer_paste));
    return 0;
}
