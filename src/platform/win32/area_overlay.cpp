#include "platform/api/area_overlay.h"

#include <windows.h>
#include <windowsx.h>
#include <dwmapi.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>

#include "platform/api/main_window.h"
#include "platform/win32/dib.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

constexpr const wchar_t* kClassName = L"PelorinFastOverlayWnd";
// Posted from the owner's thread when it asks the overlay to stop.
constexpr UINT kStopMessage = WM_APP + 1;
// A GUI thread stuck longer than this in a frame does not hold up the selection.
constexpr std::chrono::milliseconds kHideLimit{1000};

// Owned by the overlay's thread; the window procedure finds it through GWLP_USERDATA.
struct OverlayState {
    const OverlayWindowParams* params = nullptr;
    int width = 1;
    int height = 1;
    HDC frame_dc = nullptr;      // the painted frame, a top-down 32-bit DIB section
    uint32_t* pixels = nullptr;  // the DIB's bits: 0xXXRRGGBB words, as the painter writes them
    bool stale = true;           // paint again before the next WM_PAINT shows it
};

void react(HWND hwnd, OverlayState& s, OverlayInput::Kind kind, int32_t x, int32_t y) {
    switch (s.params->on_input(OverlayInput{kind, x, y})) {
        case OverlayReply::Continue: break;
        case OverlayReply::Repaint:
            s.stale = true;
            InvalidateRect(hwnd, nullptr, FALSE);
            break;
        case OverlayReply::Close: PostQuitMessage(0); break;
    }
}

LRESULT CALLBACK overlay_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<OverlayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
    // Client coordinates as signed 16-bit values: a captured pointer left of or above
    // the window reports negative ones.
    const int32_t x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (s->stale) {
                s->params->paint(std::span<uint32_t>(s->pixels, static_cast<std::size_t>(s->width) * s->height));
                GdiFlush();
                s->stale = false;
            }
            BitBlt(dc, 0, 0, s->width, s->height, s->frame_dc, 0, 0, SRCCOPY);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case kStopMessage: PostQuitMessage(0); return 0;
        case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, IDC_CROSS)); return 1;
        case WM_KEYDOWN:
            if (wp == VK_ESCAPE) react(hwnd, *s, OverlayInput::Kind::Escape, 0, 0);
            return 0;  // other keys are swallowed
        case WM_MOUSEMOVE: react(hwnd, *s, OverlayInput::Kind::PointerMove, x, y); return 0;
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            react(hwnd, *s, OverlayInput::Kind::LeftPress, x, y);
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == hwnd) ReleaseCapture();
            react(hwnd, *s, OverlayInput::Kind::LeftRelease, x, y);
            return 0;
        case WM_RBUTTONDOWN: react(hwnd, *s, OverlayInput::Kind::RightPress, x, y); return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void register_class_once(HINSTANCE instance) {
    static std::once_flag once;
    std::call_once(once, [instance] {
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = overlay_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
    });
}

// A top-down 32-bit DIB section selected into its own memory DC.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* pixels = nullptr;

    bool create(HDC screen, int w, int h) {
        BITMAPINFO info = top_down_bgra_info(w, h);
        void* bits = nullptr;
        bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(screen);
        if (!bitmap || !dc || !bits) return false;
        previous = SelectObject(dc, bitmap);
        pixels = static_cast<uint32_t*>(bits);
        return true;
    }
    ~Dib() {
        if (dc) {
            if (previous) SelectObject(dc, previous);
            DeleteDC(dc);
        }
        if (bitmap) DeleteObject(bitmap);
    }
};

}  // namespace

Result<> run_overlay_window(const OverlayWindowParams& params) {
    if (params.main_window == MainWindowAtFreeze::Hide && main_window_visible()) {
        // The GUI thread hides it at its next wake-up; the picture waits for that, then
        // for the compositor to draw the screen without it.
        if (hide_main_window_and_wait(kHideLimit)) DwmFlush();
    }
    const int w = (std::max)(GetSystemMetrics(SM_CXSCREEN), 1), h = (std::max)(GetSystemMetrics(SM_CYSCREEN), 1);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    register_class_once(instance);

    OverlayState state;
    state.params = &params;
    state.width = w;
    state.height = h;
    HDC screen = GetDC(nullptr);
    if (!screen) return fail("GetDC(None) failed");
    Dib bright, frame;
    const bool made = bright.create(screen, w, h) && frame.create(screen, w, h);
    // The frozen picture; a failed copy leaves it black.
    if (made) BitBlt(bright.dc, 0, 0, w, h, screen, 0, 0, SRCCOPY);
    ReleaseDC(nullptr, screen);
    if (!made) return fail("create overlay frame buffer");
    GdiFlush();
    state.frame_dc = frame.dc;
    state.pixels = frame.pixels;
    if (params.frozen)
        params.frozen({std::span<const uint32_t>(bright.pixels, static_cast<std::size_t>(w) * h),
                       static_cast<uint32_t>(w), static_cast<uint32_t>(h)});

    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                nullptr, nullptr, instance, nullptr);
    if (!hwnd) return std::unexpected(win32::last_error("create overlay window"));
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);

    // Ends the loop like a cancel; runs at once when the stop came before the window.
    std::stop_callback stop_loop(params.stop, [hwnd] { PostMessageW(hwnd, kStopMessage, 0, 0); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
    return {};
}

// Windows creates the window per overlay; nothing to keep ready.
void prepare_overlay_window() {}

}  // namespace zt::platform
