/*
 * Two classes each start a background thread in the constructor. The thread opens its own X
 * connection, draws straight onto the root window with one GC, and repeats on a fixed steady-clock
 * schedule until the destructor sets the atomic stop flag and joins. ScreenAnimator redraws a
 * whole frame every 33 ms and publishes its count through paints_ after each flush. DesktopScene
 * paints a still background once, then updates a terminal area every 500 ms. If the display cannot
 * be opened, the thread returns at once and nothing is drawn.
 */
#include "x11_screen.h"

#include <X11/Xlib.h>

#include <chrono>

namespace zt::bench {

ScreenAnimator::ScreenAnimator(const std::string& display, std::uint32_t w, std::uint32_t h) {
    thread_ = std::thread([this, display, w, h] {
        Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy) return;
        Window root = DefaultRootWindow(dpy);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        auto next = std::chrono::steady_clock::now();
        for (unsigned frame = 0; !stop_; ++frame) {
            // A slowly scrolling set of bars, like text in a scrolled window, plus a moving box.
            for (unsigned row = 0; row < h; row += 24) {
                // Band index plus frame/3, modulo 8, so the pattern shifts by one band every three
                // frames; for example, row 48 at frame 7 gives (2 + 2) % 8 = 4.
                unsigned shade = (row / 24 + frame / 3) % 8;
                // Shade 0 gives 0x202020 and shade 7 gives 0xC8C8C8, while the bar below goes from
                // 0xE0E0E0 down to 0x707070, so each bar contrasts with its band.
                XSetForeground(dpy, gc, 0x202020 + shade * 0x181818);
                XFillRectangle(dpy, root, gc, 0, static_cast<int>(row), w, 24);
                XSetForeground(dpy, gc, 0xE0E0E0 - shade * 0x101010);
                // The bar starts at x 40 and its width, modulo w - 80, varies with both row and
                // frame.
                XFillRectangle(dpy, root, gc, 40, static_cast<int>(row) + 6, (row * 37 + frame * 5) % (w - 80), 12);
            }
            XSetForeground(dpy, gc, 0xD04020);
            // Moves 9 px right and 4 px down per frame, wrapping modulo w - 200 and h - 200, so
            // the 200×200 box stays on screen.
            XFillRectangle(dpy, root, gc, static_cast<int>((frame * 9) % (w - 200)),
                           static_cast<int>((frame * 4) % (h - 200)), 200, 200);
            // The paint's number away from the corners (the overlay's), 16 bits as white or black blocks,
            // so a recording can be checked for the paints it shows.
            for (unsigned bit = 0; bit < kStampBits; ++bit) {
                // Block i shows bit i of the zero-based frame, so the stamp wraps after 65536
                // frames.
                XSetForeground(dpy, gc, (frame >> bit) & 1 ? 0xFFFFFF : 0x000000);
                XFillRectangle(dpy, root, gc, static_cast<int>(kStampX + bit * kStampBlock), kStampY, kStampBlock,
                               kStampBlock);
            }
            // Flushing before the store means that a paints() value of n is seen only after the
            // requests for frames 0 through n-1 have been sent.
            XFlush(dpy);
            paints_.store(frame + 1);
            // Advancing by a fixed step from the previous deadline keeps the rate from drifting
            // with drawing time; a late frame makes sleep_until return at once.
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    });
}

ScreenAnimator::~ScreenAnimator() {
    // The loop checks stop_ once per frame, so joining can wait up to one 33 ms period.
    stop_ = true;
    thread_.join();
}

}  // namespace zt::bench

namespace zt::bench {

DesktopScene::DesktopScene(const std::string& display, std::uint32_t w, std::uint32_t h) {
    thread_ = std::thread([this, display, w, h] {
        Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy) return;
        Window root = DefaultRootWindow(dpy);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        // Wallpaper, a panel, and the terminal's frame.
        XSetForeground(dpy, gc, 0x2E5E8E);
        // Wallpaper over the whole screen, then a 32 px panel along the top.
        XFillRectangle(dpy, root, gc, 0, 0, w, h);
        XSetForeground(dpy, gc, 0x202428);
        XFillRectangle(dpy, root, gc, 0, 0, w, 32);
        // The terminal geometry is fixed in pixels and does not depend on w or h.
        const int tx = 200, ty = 150, tw = 1000, th = 640, line_h = 18, char_w = 9;
        XSetForeground(dpy, gc, 0x101010);
        XFillRectangle(dpy, root, gc, tx, ty, tw, th);
        XFlush(dpy);
        int line = 0;
        bool cursor_on = false;
        int cursor_x = tx + 8, cursor_y = ty + 4;
        auto next = std::chrono::steady_clock::now();
        for (unsigned tick = 0; !stop_; ++tick) {
            // With these sizes, 640 / 18 - 1 = 34 text rows.
            const int rows = th / line_h - 1;
            // Only every other 500 ms tick prints, which gives one line per second.
            if (tick % 2 == 0) {
                // A new line a second: scroll once the window is full, then "print" words.
                XSetForeground(dpy, gc, 0x101010);
                // The cursor is erased at its old spot first, so a scroll does not carry it up
                // with the text.
                XFillRectangle(dpy, root, gc, cursor_x, cursor_y, char_w, line_h - 4);
                if (line >= rows) {
                    // Copies the terminal up by one line height, then blanks the bottom rows and
                    // puts the line on the last row.
                    XCopyArea(dpy, root, root, gc, tx, ty + line_h, tw, th - line_h, tx, ty);
                    XSetForeground(dpy, gc, 0x101010);
                    XFillRectangle(dpy, root, gc, tx, ty + (rows - 1) * line_h, tw, line_h * 2);
                    line = rows - 1;
                }
                const int y = ty + 4 + line * line_h;
                XSetForeground(dpy, gc, 0xC8C8C8);
                int x = tx + 8;
                // Between 3 and 11 words, each 2 to 9 block "characters" long, inset 1 px.
                for (unsigned word = 0; word < 3 + (tick * 7 + line) % 9; ++word) {
                    const int len = 2 + static_cast<int>((tick * 13 + word * 5) % 8);
                    for (int c = 0; c < len; ++c)
                        XFillRectangle(dpy, root, gc, x + c * char_w + 1, y + 3, char_w - 2, line_h - 7);
                    x += (len + 1) * char_w;
                }
                // The cursor sits one character cell past the last word, because x already
                // includes the trailing gap.
                cursor_x = x;
                cursor_y = y + 3;
                ++line;
            }
            // The cursor blinks after the last line.
            cursor_on = !cursor_on;
            XSetForeground(dpy, gc, cursor_on ? 0xC8C8C8 : 0x101010);
            XFillRectangle(dpy, root, gc, cursor_x, cursor_y, char_w, line_h - 4);
            XFlush(dpy);
            next += std::chrono::milliseconds(500);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    });
}

DesktopScene::~DesktopScene() {
    stop_ = true;
    thread_.join();
}

}  // namespace zt::bench
