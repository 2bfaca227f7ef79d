#include "platform/api/screen.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/dib.h"

namespace zt::platform {

// The process is per-monitor DPI aware (manifest), so these are physical pixels of the
// primary monitor.
Result<ScreenSize> primary_screen_size() {
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    return ScreenSize{static_cast<uint32_t>(std::max(w, 1)), static_cast<uint32_t>(std::max(h, 1))};
}

bool screen_reader_worth_keeping() { return false; }

// GDI keeps no connection worth reusing: every read takes and releases its own device
// contexts. For the video thread's refreshes the reader keeps two DIB sections that the
// screen is copied straight into, taking turns: no GetDIBits copy and no allocation per
// frame, and each new picture is compared with the one before (GDI reports no drawing).
struct ScreenReader::Impl {
    struct Shot {
        HBITMAP bitmap = nullptr;
        uint8_t* bits = nullptr;
    };
    HDC mem = nullptr;
    HGDIOBJ first_bitmap = nullptr;  // the memory DC's own, selected back before it goes
    Shot shots[2];
    int newest = -1;  // which shot holds the last picture; -1: none to compare with
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;

    ~Impl() { drop(); }
    void drop() {
        if (mem && first_bitmap) SelectObject(mem, first_bitmap);
        for (Shot& s : shots) {
            if (s.bitmap) DeleteObject(s.bitmap);
            s = {};
        }
        if (mem) DeleteDC(mem);
        mem = nullptr;
        first_bitmap = nullptr;
        newest = -1;
    }
    Result<> prepare(HDC screen, int32_t at_x, int32_t at_y, uint32_t w, uint32_t h) {
        if (mem && w == width && h == height) {
            if (at_x != x || at_y != y) newest = -1;
            x = at_x, y = at_y;
            return {};
        }
        drop();
        mem = CreateCompatibleDC(screen);
        if (!mem) return fail("CreateCompatibleDC failed");
        BITMAPINFO info = top_down_bgra_info(static_cast<int>(w), static_cast<int>(h));
        for (Shot& s : shots) {
            void* bits = nullptr;
            s.bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (!s.bitmap) {
                drop();
                return fail("CreateDIBSection failed");
            }
            s.bits = static_cast<uint8_t*>(bits);
        }
        first_bitmap = SelectObject(mem, shots[0].bitmap);
        x = at_x, y = at_y, width = w, height = h;
        return {};
    }
};

namespace {

bool same_row(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t row) {
    const std::size_t stride = std::size_t{width} * 4;
    return std::memcmp(a + row * stride, b + row * stride, stride) == 0;
}

}  // namespace

ScreenReader::ScreenReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenReader::ScreenReader(ScreenReader&&) noexcept = default;
ScreenReader& ScreenReader::operator=(ScreenReader&&) noexcept = default;
ScreenReader::~ScreenReader() = default;

Result<ScreenReader> ScreenReader::open() { return ScreenReader(std::make_unique<Impl>()); }

ScreenSize ScreenReader::primary_size() const { return *primary_screen_size(); }

bool ScreenReader::broken() const { return false; }

Result<> ScreenReader::read_rgba(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> rgba) {
    return read(x, y, width, height, rgba, true);
}

Result<> ScreenReader::read_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> bgra) {
    return read(x, y, width, height, bgra, false);
}

Result<std::optional<ChangedRows>> ScreenReader::refresh_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                              BgraRows& picture) {
    if (width == 0 || height == 0) return fail("Empty capture rectangle");
    Impl& d = *impl_;
    HDC screen = GetDC(nullptr);
    if (!screen) return fail("GetDC(None) failed");
    if (auto r = d.prepare(screen, x, y, width, height); !r) {
        ReleaseDC(nullptr, screen);
        return std::unexpected(std::move(r.error()));
    }
    const int next = d.newest == 0 ? 1 : 0;
    SelectObject(d.mem, d.shots[next].bitmap);
    const BOOL copied = BitBlt(d.mem, 0, 0, static_cast<int>(width), static_cast<int>(height), screen, x, y, SRCCOPY);
    ReleaseDC(nullptr, screen);
    // The bits are read directly: GDI may still be writing them until flushed.
    GdiFlush();
    if (!copied) {
        d.newest = -1;
        return fail("Screen capture BitBlt failed");
    }
    const int before = d.newest;
    d.newest = next;
    picture = BgraRows{d.shots[next].bits, width, height, static_cast<std::size_t>(width) * 4};
    if (before < 0) return ChangedRows{0, height};

    const uint8_t* now = d.shots[next].bits;
    const uint8_t* old = d.shots[before].bits;
    uint32_t top = 0;
    while (top < height && same_row(now, old, width, top)) ++top;
    if (top == height) return std::nullopt;
    uint32_t bottom = height;
    while (bottom > top + 1 && same_row(now, old, width, bottom - 1)) --bottom;
    return ChangedRows{top, bottom};
}

Result<> ScreenReader::read(int32_t x, int32_t y, uint32_t width, uint32_t height, std::span<uint8_t> rgba,
                            bool rgba_order) {
    if (width == 0 || height == 0) return fail("Empty capture rectangle");
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    if (rgba.size() < bytes) return fail("capture buffer too small");

    HDC screen = GetDC(nullptr);
    if (!screen) return fail("GetDC(None) failed");
    HDC mem = CreateCompatibleDC(screen);
    if (!mem) {
        ReleaseDC(nullptr, screen);
        return fail("CreateCompatibleDC failed");
    }
    HBITMAP bitmap = CreateCompatibleBitmap(screen, static_cast<int>(width), static_cast<int>(height));
    if (!bitmap) {
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        return fail("CreateCompatibleBitmap failed");
    }
    HGDIOBJ previous = SelectObject(mem, bitmap);
    // Plain SRCCOPY: CAPTUREBLT would make layered windows flicker while grabbing.
    const BOOL copied = BitBlt(mem, 0, 0, static_cast<int>(width), static_cast<int>(height), screen, x, y, SRCCOPY);
    std::memset(rgba.data(), 0, bytes);
    int lines = 0;
    if (copied) {
        BITMAPINFO info = top_down_bgra_info(static_cast<int>(width), static_cast<int>(height));
        lines = GetDIBits(mem, bitmap, 0, height, rgba.data(), &info, DIB_RGB_COLORS);
    }
    SelectObject(mem, previous);
    DeleteObject(bitmap);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    if (!copied || lines == 0) return fail("Screen capture BitBlt/GetDIBits failed");

    // GDI gives BGRx already; RGBA needs the swap. The fourth byte is undefined.
    if (!rgba_order) return {};
    uint8_t* p = rgba.data();
    for (std::size_t i = 0; i < bytes; i += 4) {
        std::swap(p[i], p[i + 2]);
        p[i + 3] = 255;
    }
    return {};
}

}  // namespace zt::platform
