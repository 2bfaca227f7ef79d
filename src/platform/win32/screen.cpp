#include "platform/api/screen.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zt::platform {

// The process is per-monitor DPI aware (manifest), so these are physical pixels of the
// primary monitor.
Result<ScreenSize> primary_screen_size() {
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    return ScreenSize{static_cast<uint32_t>(std::max(w, 1)), static_cast<uint32_t>(std::max(h, 1))};
}

// GDI keeps no connection worth reusing: every read takes and releases its own device
// contexts, so the reader holds only the picture of the last refresh.
struct ScreenReader::Impl {
    std::vector<uint8_t> held;
};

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

// GDI reports no drawing: every refresh reads the whole rectangle and counts as a change.
Result<std::optional<ChangedRows>> ScreenReader::refresh_bgra(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                              BgraRows& picture) {
    impl_->held.resize(static_cast<std::size_t>(width) * height * 4);
    if (auto r = read(x, y, width, height, impl_->held, false); !r) return std::unexpected(std::move(r.error()));
    picture = BgraRows{impl_->held.data(), width, height, static_cast<std::size_t>(width) * 4};
    return ChangedRows{0, height};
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
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(width);
        info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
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
