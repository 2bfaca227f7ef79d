#include "platform/api/clipboard.h"

#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

// An open clipboard with a window of our own as its owner (with no owner, the data
// could not be set). The data stays after the window is gone.
class OpenClipboardScope {
public:
    OpenClipboardScope() {
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
        // Another program may hold the clipboard for a moment; try a few times.
        for (int attempt = 0; attempt < 20 && window_; ++attempt) {
            if (OpenClipboard(window_)) {
                open_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!open_) error_ = GetLastError();
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
        if (window_) DestroyWindow(window_);
    }
    bool open() const { return open_; }
    DWORD error() const { return error_; }

private:
    HWND window_ = nullptr;
    bool open_ = false;
    DWORD error_ = 0;
};

// Hands `bytes` to the clipboard as one format; the clipboard owns the memory after.
Result<> put(UINT format, const void* bytes, std::size_t size, const char* step) {
    OpenClipboardScope clipboard;
    if (!clipboard.open())
        return std::unexpected(win32::system_error(clipboard.error()).context("open clipboard").context(step));
    if (!EmptyClipboard()) return std::unexpected(win32::last_error("empty clipboard").context(step));
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!mem) return std::unexpected(win32::last_error("allocate").context(step));
    std::memcpy(GlobalLock(mem), bytes, size);
    GlobalUnlock(mem);
    if (!SetClipboardData(format, mem)) {
        auto err = win32::last_error("SetClipboardData").context(step);
        GlobalFree(mem);
        return std::unexpected(err);
    }
    return {};
}

}  // namespace

Result<> set_clipboard_text(std::string text) {
    const std::wstring w = win32::to_utf16(text);
    return put(CF_UNICODETEXT, w.c_str(), (w.size() + 1) * sizeof(wchar_t), "set clipboard text");
}

// CF_DIB, 32 bits, rows bottom-up as most readers of the format expect.
Result<> set_clipboard_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    if (width == 0 || height == 0 || rgba.size() < row * height) {
        return std::unexpected(Error("bad picture size").context("set clipboard image"));
    }
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + row * height);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = static_cast<LONG>(width);
    h.biHeight = static_cast<LONG>(height);
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(row * height);
    std::memcpy(dib.data(), &h, sizeof(h));
    uint8_t* out = dib.data() + sizeof(h);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = rgba.data() + row * y;
        uint8_t* dst = out + row * (height - 1 - y);
        for (uint32_t x = 0; x < width; ++x) {
            dst[x * 4 + 0] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4 + 0];
            dst[x * 4 + 3] = src[x * 4 + 3];
        }
    }
    return put(CF_DIB, dib.data(), dib.size(), "set clipboard image");
}

}  // namespace zt::platform
