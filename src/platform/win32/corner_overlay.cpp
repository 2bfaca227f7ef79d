/*
 * Shows a small topmost status panel that never takes focus, on a thread of its own, and can also
 * paint the same frame into a pixel buffer without any window. CornerOverlay::open builds a
 * Win32CornerOverlay, whose jthread runs run_overlay. run_overlay makes a back-buffer bitmap,
 * creates the window, publishes its handle in Shared, and pumps messages until WM_CLOSE or the
 * stop flag ends the loop. An 80 ms timer invalidates the window; each WM_PAINT then asks
 * read_cells for fresh values, draws the whole frame into the back buffer with paint_frame, and
 * copies it to the screen. The owner's destructor sets stop, posts WM_CLOSE and joins the thread.
 */
#include "platform/api/corner_overlay.h"

#include <windows.h>
#include <windowsx.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/dib.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

constexpr const wchar_t* kClassName = L"PelorinCornerHudWnd";
// The panel size is fixed at compile time, and every drawing coordinate below assumes W × H.
constexpr int W = kCornerOverlayWidth, H = kCornerOverlayHeight;
constexpr UINT_PTR kTimerId = 1;
// 80 ms per tick gives 12.5 repaints a second. The tick count also drives the blinking dot through
// corner_dot_lit.
constexpr UINT kTickMs = 80;

constexpr COLORREF kBackground = RGB(14, 14, 16);
constexpr COLORREF kMicColour = RGB(0, 208, 255);
constexpr COLORREF kSysColour = RGB(126, 255, 111);

COLORREF accent(CornerOverlayMode mode) {
    // Recording gets a red accent. Every other mode uses the same green as the system-sound meter.
    return mode == CornerOverlayMode::Recording ? RGB(255, 92, 92) : RGB(126, 255, 111);
}

struct Fonts {
    HFONT title = nullptr, body = nullptr, small = nullptr;
    // Three fonts, made once per window thread or once per paint_corner_overlay call, and deleted
    // together. A font that fails to be created stays null and is skipped on deletion.
    Fonts() {
        auto make = [](int height, int weight) {
            return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS, L"Segoe UI");
        };
        title = make(16, 700);
        body = make(15, 400);
        small = make(13, 400);
    }
    ~Fonts() {
        for (HFONT f : {title, body, small})
            if (f) DeleteObject(f);
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
};

// Each helper creates its GDI object, uses it and deletes it within the same call, so no objects
// pile up across frames.
void fill(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

void round_rect(HDC dc, RECT r, int pen_width, COLORREF pen_colour, COLORREF brush_colour, int ellipse) {
    HPEN pen = CreatePen(PS_SOLID, pen_width, pen_colour);
    HBRUSH brush = CreateSolidBrush(brush_colour);
    // The previous pen and brush are selected back before deletion, so neither object is still
    // selected into the DC when it is deleted.
    HGDIOBJ old_pen = SelectObject(dc, pen), old_brush = SelectObject(dc, brush);
    RoundRect(dc, r.left, r.top, r.right, r.bottom, ellipse, ellipse);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(brush);
}

void text(HDC dc, const std::string& utf8, RECT r, HFONT font, COLORREF colour, UINT extra = 0) {
    std::wstring w = win32::to_utf16(utf8);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    // Draws a single line, vertically centred, with & not treated as a mnemonic. extra adds flags
    // such as DT_END_ELLIPSIS.
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | extra);
    SelectObject(dc, old);
}

// One whole frame into `dc` (W × H), in the order the window shows it.
void paint_frame(HDC dc, const Fonts& fonts, const CornerOverlayFrame& f) {
    const COLORREF acc = accent(f.mode);
    // Painted back to front: background, border, dot and title, meters, stop button, status line,
    // running line. Each later call draws over the earlier ones, so this order decides what ends
    // up on top.
    fill(dc, {0, 0, W, H}, kBackground);
    round_rect(dc, {1, 1, W - 1, H - 1}, 2, acc, kBackground, 12);
    // Text is drawn without filling its box, over whatever was painted beneath it.
    SetBkMode(dc, TRANSPARENT);

    const COLORREF dot = corner_dot_lit(f.tick) ? acc : RGB(56, 48, 48);
    round_rect(dc, {14, 16, 25, 27}, 1, dot, dot, 11);
    text(dc, corner_overlay_title(f.mode, f.seconds), {32, 11, 230, 33}, fonts.title, acc);

    text(dc, "MIC", {236, 10, 268, 23}, fonts.small, kMicColour);
    text(dc, "SYS", {236, 22, 268, 35}, fonts.small, kSysColour);
    auto meter = [&](int top, int bottom, std::uint32_t level, COLORREF colour) {
        // Each meter is a dark track with the coloured level drawn over it, from kMeterLeft to
        // corner_meter_right(level).
        fill(dc, {kMeterLeft, top, kMeterRight, bottom}, RGB(34, 34, 36));
        fill(dc, {kMeterLeft, top, corner_meter_right(level), bottom}, colour);
    };
    meter(13, 20, f.cells.mic_level, kMicColour);
    meter(25, 32, f.cells.sys_level, kSysColour);

    const auto& b = kCornerStopButton;
    round_rect(dc, {b.left, b.top, b.right, b.bottom}, 1, RGB(255, 92, 92), RGB(217, 56, 69), 8);
    text(dc, "■ Стоп", {b.left, b.top, b.right, b.bottom}, fonts.small, RGB(255, 255, 255));

    text(dc, corner_status_text(f.cells), {14, 38, W - 14, 56}, fonts.small, RGB(170, 170, 170), DT_END_ELLIPSIS);
    fill(dc, {12, 60, W - 12, H - 10}, RGB(22, 22, 24));
    const RunningLine line = corner_running_line(f.cells);
    // Partial lines use the microphone colour, entries use near-white, and any other kind is grey.
    const COLORREF colour = line.kind == RunningLineKind::Partial ? kMicColour
                            : line.kind == RunningLineKind::Entry ? RGB(245, 245, 245)
                                                                  : RGB(144, 136, 136);
    text(dc, line.text, {18, 62, W - 18, H - 12}, fonts.body, colour, DT_END_ELLIPSIS);
}

// Shared between the overlay thread and its owner.
struct Shared {
    // window and ended are guarded by mutex and announced through changed. stop is atomic so the
    // message loop can read it without taking the lock.
    std::mutex mutex;
    std::condition_variable changed;
    HWND window = nullptr;
    bool ended = false;
    std::atomic<bool> stop{false};
};

// Owned by the overlay thread; the window procedure reaches it through GWLP_USERDATA.
struct WindowState {
    CornerOverlayParams params;
    std::chrono::steady_clock::time_point started;
    HDC back_dc = nullptr;
    HBITMAP back_bitmap = nullptr;
    HGDIOBJ back_previous = nullptr;
    Fonts fonts;
    std::uint64_t tick = 0;

    std::chrono::steady_clock::time_point now() const {
        // params.clock, when given, replaces the steady clock for the elapsed-time display.
        return params.clock ? params.clock() : std::chrono::steady_clock::now();
    }
};

LRESULT CALLBACK hud_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_TIMER:
            ++s->tick;
            // Invalidating without erasing leads to one WM_PAINT that redraws the whole panel.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        // Returning 1 skips the background erase. Each frame covers every pixel, so an erase would
        // only cause flicker.
        case WM_ERASEBKGND: return 1;
        case WM_CLOSE: PostQuitMessage(0); return 0;  // the thread destroys the window after its loop
        case WM_LBUTTONDOWN:
            // A press outside the stop button does nothing. A press inside it runs on_stop on this
            // thread, then the window closes through a posted WM_CLOSE.
            if (corner_stop_button_hit(GET_X_LPARAM(lp), GET_Y_LPARAM(lp))) {
                if (s->params.on_stop) s->params.on_stop();
                PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            CornerOverlayFrame frame;
            frame.mode = s->params.mode;
            // Shows whole seconds since started; for example, 95.7 s elapsed shows 95.
            frame.seconds = std::chrono::duration_cast<std::chrono::seconds>(s->now() - s->started).count();
            frame.tick = s->tick;
            // Without read_cells, the frame keeps default-constructed cells.
            if (s->params.read_cells) frame.cells = s->params.read_cells();
            // Drawing goes to the off-screen bitmap first and a single BitBlt copies it, so the
            // window never shows a half-drawn frame.
            paint_frame(s->back_dc, s->fonts, frame);
            BitBlt(dc, 0, 0, W, H, s->back_dc, 0, 0, SRCCOPY);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void register_class_once(HINSTANCE instance) {
    static std::once_flag once;
    std::call_once(once, [instance] {
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = hud_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
    });
}

void run_overlay(CornerOverlayParams params, std::chrono::steady_clock::time_point started, Shared& shared) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    register_class_once(instance);

    // state lives on this thread's stack for the whole loop. The window finds it through
    // GWLP_USERDATA, which is cleared before the window is destroyed.
    WindowState state{std::move(params), started};
    HDC screen = GetDC(nullptr);
    state.back_dc = CreateCompatibleDC(screen);
    state.back_bitmap = CreateCompatibleBitmap(screen, W, H);
    ReleaseDC(nullptr, screen);
    // back_previous stays null if either GDI object failed, and in that case the window is never
    // created.
    if (state.back_dc && state.back_bitmap) state.back_previous = SelectObject(state.back_dc, state.back_bitmap);

    const OverlayPoint at = corner_overlay_position(cx, cy);
    HWND hwnd = nullptr;
    // A stop that arrived before this point skips creating the window altogether.
    if (state.back_previous && !shared.stop) {
        // Made hidden and then shown without activation: a window created visible is
        // activated by Wine despite WS_EX_NOACTIVATE. The window ends up WS_VISIBLE all the same.
        hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName, L"", WS_POPUP, at.x,
                               at.y, W, H, nullptr, nullptr, instance, nullptr);
    }
    if (hwnd) {
        // The pointer is stored before the window is shown and the timer started, so every message
        // that relies on state finds it.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        SetTimer(hwnd, kTimerId, kTickMs, nullptr);
        {
            std::lock_guard lock(shared.mutex);
            shared.window = hwnd;
        }
        // Wakes wait_shown once the handle is public.
        shared.changed.notify_all();
        MSG msg;
        // The stop flag is read before every wait, so a close that came before the
        // window existed still ends the loop.
        while (!shared.stop && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(hwnd, kTimerId);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    // The DC first, so the bitmap is no longer selected into it when it is deleted.
    if (state.back_dc) {
        if (state.back_previous) SelectObject(state.back_dc, state.back_previous);
        DeleteDC(state.back_dc);
    }
    if (state.back_bitmap) DeleteObject(state.back_bitmap);
    {
        // Clearing window and setting ended under the lock tells the owner that no handle is valid
        // any more. wait_shown returns on either condition.
        std::lock_guard lock(shared.mutex);
        shared.window = nullptr;
        shared.ended = true;
    }
    shared.changed.notify_all();
}

class Win32CornerOverlay final : public CornerOverlay {
public:
    explicit Win32CornerOverlay(CornerOverlayParams params) : shared_(std::make_shared<Shared>()) {
        // The start time is params.started_at when given, otherwise the clock at construction, so
        // elapsed time counts from before the thread exists.
        const auto started =
            params.started_at ? *params.started_at : (params.clock ? params.clock() : std::chrono::steady_clock::now());
        // The thread holds its own reference to Shared, so the state it writes to outlives the
        // owner's pointer.
        thread_ = std::jthread([shared = shared_, params = std::move(params), started]() mutable {
            run_overlay(std::move(params), started, *shared);
        });
    }

    ~Win32CornerOverlay() override {
        // The loop reads the flag after each dispatched message, and the 80 ms timer guarantees
        // such a message. The flag therefore ends the loop even if the window is not yet published
        // here.
        shared_->stop = true;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->window) PostMessageW(shared_->window, WM_CLOSE, 0, 0);  // a failure is fine: the flag ends it
        }
        // Joined by the jthread: the window and its GDI objects are gone when this returns.
    }

    std::uintptr_t native_window() const override {
        // Null before the window exists and again after it is gone.
        std::lock_guard lock(shared_->mutex);
        return reinterpret_cast<std::uintptr_t>(shared_->window);
    }

    std::uintptr_t wait_shown(std::chrono::milliseconds timeout) const override {
        std::unique_lock lock(shared_->mutex);
        // Returns at the timeout, once the window is published, or once the thread has ended
        // without one. A null result means no window is showing.
        shared_->changed.wait_for(lock, timeout, [&] { return shared_->window || shared_->ended; });
        return reinterpret_cast<std::uintptr_t>(shared_->window);
    }

    bool ended() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->ended;
    }

private:
    std::shared_ptr<Shared> shared_;
    // Declared after shared_, so the thread is joined before shared_ is released.
    std::jthread thread_;
};

}  // namespace

std::unique_ptr<CornerOverlay> CornerOverlay::open(CornerOverlayParams params) {
    return std::make_unique<Win32CornerOverlay>(std::move(params));
}

// Paints one frame off-screen and returns it as W × H 32-bit words, top row first. Any GDI failure
// leaves the result all zeros.
std::vector<std::uint32_t> paint_corner_overlay(const CornerOverlayFrame& frame) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(W) * H, 0);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    BITMAPINFO info = top_down_bgra_info(W, H);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc && bitmap && bits) {
        HGDIOBJ previous = SelectObject(dc, bitmap);
        {
            Fonts fonts;
            paint_frame(dc, fonts, frame);
        }
        // Completes pending GDI drawing before the DIB bits are read directly.
        GdiFlush();
        // Copies out.size() × 4 bytes, one 32-bit word per pixel.
        std::memcpy(out.data(), bits, out.size() * 4);
        SelectObject(dc, previous);
    }
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return out;
}

}  // namespace zt::platform
