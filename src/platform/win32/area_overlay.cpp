#include "platform/api/area_overlay.h"

#include <windows.h>
#include <windowsx.h>

#include <mutex>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

constexpr const wchar_t* kClassName = L"PelorinFastOverlayWnd";

// Owned by the overlay's thread; the window procedure finds it through GWLP_USERDATA.
struct OverlayState {
    const OverlayWindowParams* params = nullptr;
    HDC frame_dc = nullptr;     // the painted frame, a top-down 32-bit DIB section
    HBITMAP frame_bitmap = nullptr;
    HGDIOBJ frame_previous = nullptr;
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
                s->params->paint(std::span<uint32_t>(s->pixels, static_cast<std::size_t>(s->params->width) * s->params->height));
                GdiFlush();
                s->stale = false;
            }
            BitBlt(dc, 0, 0, static_cast<int>(s->params->width), static_cast<int>(s->params->height), s->frame_dc, 0, 0, SRCCOPY);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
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

}  // namespace

Result<> run_overlay_window(const OverlayWindowParams& params) {
    const int w = static_cast<int>(params.width), h = static_cast<int>(params.height);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    register_class_once(instance);

    OverlayState state;
    state.params = &params;
    HDC screen = GetDC(nullptr);
    if (!screen) return fail("GetDC(None) failed");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top-down, like the painter's frame
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    state.frame_bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    state.frame_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    auto release = [&] {
        if (state.frame_dc) {
            if (state.frame_previous) SelectObject(state.frame_dc, state.frame_previous);
            DeleteDC(state.frame_dc);
        }
        if (state.frame_bitmap) DeleteObject(state.frame_bitmap);
    };
    if (!state.frame_bitmap || !state.frame_dc || !bits) {
        release();
        return fail("create overlay frame buffer");
    }
    state.frame_previous = SelectObject(state.frame_dc, state.frame_bitmap);
    state.pixels = static_cast<uint32_t*>(bits);

    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                nullptr, nullptr, instance, nullptr);
    if (!hwnd) {
        auto err = win32::last_error("create overlay window");
        release();
        return std::unexpected(err);
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    InvalidateRect(hwnd, nullptr, FALSE);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
    release();
    return {};
}

}  // namespace zt::platform
