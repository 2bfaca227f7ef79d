/*
 * Shows a notification-area icon with a popup menu, driven by a dedicated thread that owns a
 * hidden window and its message loop. start launches that thread and blocks until it reports
 * either success or an error. The setters cross to that thread with SendMessageW, so the shell
 * data is only touched there. Clicks and menu picks are queued in mutex-guarded vectors that the
 * poll functions drain. Destruction posts WM_CLOSE, which ends the loop so the thread removes the
 * icon and frees its window, menu and icon before the jthread joins.
 */
#include "platform/api/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/api/hotkeys.h"
#include "platform/win32/icon_image.h"
#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

constexpr UINT kCallback = WM_APP + 1;    // the shell's notifications about our icon
constexpr UINT kSetPicture = WM_APP + 2;  // lParam: HICON, taken over by the tray thread
constexpr UINT kSetTooltip = WM_APP + 3;  // lParam: const std::wstring*
// Together with the window handle, identifies our icon to the shell in every Shell_NotifyIconW
// call.
constexpr UINT kIconId = 1;

// Pushed by the tray thread and drained by pollers on any thread; both vectors share the one
// mutex.
std::mutex g_events_mutex;
std::vector<std::uint32_t> g_menu_events;
std::vector<TrayIconEvent> g_icon_events;

// Waiters are woken only after the event is stored, so a woken poller finds it.
void push_icon_event(TrayIconEvent e) {
    {
        std::lock_guard lock(g_events_mutex);
        g_icon_events.push_back(e);
    }
    wake_input_waiters();
}

void push_menu_event(std::uint32_t id) {
    {
        std::lock_guard lock(g_events_mutex);
        g_menu_events.push_back(id);
    }
    wake_input_waiters();
}

// Owned by the tray thread; the window procedure finds it through GWLP_USERDATA.
struct TrayState {
    // Kept ready for a full NIM_ADD: after each partial modify, uFlags goes back to all three
    // flags so a re-add after a shell restart sends everything.
    NOTIFYICONDATAW data{};
    // The picture currently shown; owned here and destroyed when replaced or when the loop ends.
    HICON icon = nullptr;
    HMENU menu = nullptr;
    // Zero if registration failed, which is why tray_proc also checks msg != 0.
    UINT taskbar_created = 0;
};

// Truncates to fit szTip with room for the terminator; with a 128-element szTip, a 200-character
// tip keeps its first 127 characters.
void copy_tip(NOTIFYICONDATAW& d, const std::wstring& tip) {
    const std::size_t n = std::min(tip.size(), std::size(d.szTip) - 1);
    std::copy_n(tip.begin(), n, d.szTip);
    d.szTip[n] = 0;
}

void show_menu(HWND hwnd, TrayState& s) {
    POINT at;
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(hwnd);
    // TPM_RETURNCMD returns the chosen item id instead of posting WM_COMMAND; zero means nothing
    // was picked, so only positive ids are reported.
    const int picked =
        TrackPopupMenu(s.menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, hwnd, nullptr);
    // The posted message follows the usual tray-menu pattern so the menu dismisses properly the
    // next time it is shown.
    PostMessageW(hwnd, WM_NULL, 0, 0);
    if (picked > 0) push_menu_event(static_cast<std::uint32_t>(picked));
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Null before run stores the state and after teardown clears it; messages then get default
    // handling.
    auto* s = reinterpret_cast<TrayState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == s->taskbar_created && msg != 0) {  // the shell restarted: our icon is gone
        Shell_NotifyIconW(NIM_ADD, &s->data);
        return 0;
    }
    switch (msg) {
        case kCallback:
            switch (LOWORD(lp)) {
                case WM_LBUTTONUP:
                    push_icon_event({ClickKind::Click, MouseButton::Left});
                    show_menu(hwnd, *s);
                    return 0;
                case WM_LBUTTONDBLCLK: push_icon_event({ClickKind::DoubleClick, MouseButton::Left}); return 0;
                case WM_RBUTTONUP:
                    push_icon_event({ClickKind::Click, MouseButton::Right});
                    show_menu(hwnd, *s);
                    return 0;
                case WM_MBUTTONUP: push_icon_event({ClickKind::Click, MouseButton::Middle}); return 0;
                default: return 0;
            }
        // Only NIF_ICON is sent so the tooltip stays; the old icon is destroyed after the switch,
        // and the new one is kept even when the shell refused it.
        case kSetPicture: {
            auto icon = reinterpret_cast<HICON>(lp);
            s->data.hIcon = icon;
            s->data.uFlags = NIF_ICON;
            const BOOL ok = Shell_NotifyIconW(NIM_MODIFY, &s->data);
            s->data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            if (s->icon) DestroyIcon(s->icon);
            s->icon = icon;
            return ok ? 1 : 0;
        }
        case kSetTooltip: {
            // lp points to the caller's local wstring, which outlives this handler because
            // SendMessageW waits for it.
            copy_tip(s->data, *reinterpret_cast<const std::wstring*>(lp));
            s->data.uFlags = NIF_TIP;
            const BOOL ok = Shell_NotifyIconW(NIM_MODIFY, &s->data);
            s->data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
            return ok ? 1 : 0;
        }
        // Posted by the destructor; ending the loop lets run do its cleanup on this thread.
        case WM_CLOSE: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

class Win32TrayIcon final : public TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> start(TrayIconOptions options) {
        auto tray = std::unique_ptr<Win32TrayIcon>(new Win32TrayIcon());
        std::mutex m;
        std::condition_variable ready;
        bool done = false;
        std::optional<Error> failure;
        // The locals captured by reference stay valid because start waits until report has run,
        // and the thread touches them no more after that.
        tray->thread_ = std::jthread([&, self = tray.get(), options = std::move(options)] {
            auto report = [&](std::optional<Error> e) {
                std::lock_guard lock(m);  // notified under the lock: the waiter's locals go when it returns
                failure = std::move(e);
                done = true;
                ready.notify_all();
            };
            self->run(options, report);
        });
        std::unique_lock lock(m);
        ready.wait(lock, [&] { return done; });
        if (failure) return std::unexpected(*failure);  // the thread has ended; the jthread joins it
        return std::unique_ptr<TrayIcon>(std::move(tray));
    }

    ~Win32TrayIcon() override {
        // When start failed, window_ is still null and the thread has already returned, so only
        // the join remains.
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    }

    Result<void> set_picture(Image picture) override {
        HICON icon = win32::icon_from_rgba(picture);
        if (!icon) return fail("unusable tray picture");
        // Zero comes back when the shell refused the change or the message could not be delivered.
        if (!SendMessageW(window_, kSetPicture, 0, reinterpret_cast<LPARAM>(icon))) return fail("set tray picture");
        return {};
    }

    Result<void> set_tooltip(std::string tooltip) override {
        const std::wstring tip = win32::to_utf16(tooltip);
        if (!SendMessageW(window_, kSetTooltip, 0, reinterpret_cast<LPARAM>(&tip))) return fail("set tray tooltip");
        return {};
    }

private:
    Win32TrayIcon() = default;

    // Runs on the tray thread; each path before the loop calls report exactly once, and success is
    // reported only after the icon was added.
    template <typename Report>
    void run(const TrayIconOptions& options, Report& report) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        // Window class registration is process-wide, so it happens once for all tray icons; its
        // result is unchecked, and a failure surfaces in CreateWindowExW.
        static std::once_flag once;
        std::call_once(once, [instance] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = tray_proc;
            wc.hInstance = instance;
            wc.lpszClassName = L"ZorvikTavolinTray";
            RegisterClassW(&wc);
        });
        // Lives on this thread's stack for the whole loop; the window's user data points at it
        // until teardown clears it.
        TrayState state;
        state.icon = win32::icon_from_rgba(options.picture);
        if (!state.icon) return report(Error("unusable tray picture"));
        // Untitled: the main window is found by its title, which must stay unique.
        HWND hwnd =
            CreateWindowExW(0, L"ZorvikTavolinTray", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
        if (!hwnd) {
            DestroyIcon(state.icon);
            return report(win32::last_error("create tray window"));
        }
        state.menu = CreatePopupMenu();
        for (const TrayMenuItem& item : options.menu) {
            AppendMenuW(state.menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), item.id,
                        win32::to_utf16(item.text).c_str());
        }
        state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
        state.data.cbSize = sizeof(state.data);
        state.data.hWnd = hwnd;
        state.data.uID = kIconId;
        state.data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        state.data.uCallbackMessage = kCallback;
        state.data.hIcon = state.icon;
        copy_tip(state.data, win32::to_utf16(options.tooltip));
        // Set before NIM_ADD so shell callbacks arriving at once find the state.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
        if (!Shell_NotifyIconW(NIM_ADD, &state.data)) {
            auto err = win32::last_error("add tray icon");
            // Cleared before DestroyWindow so messages sent during destruction get default
            // handling.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            DestroyWindow(hwnd);
            DestroyMenu(state.menu);
            DestroyIcon(state.icon);
            return report(err);
        }
        window_ = hwnd;
        report(std::nullopt);

        MSG msg;
        // GetMessageW returns 0 after PostQuitMessage and -1 on error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Shell_NotifyIconW(NIM_DELETE, &state.data);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
        DestroyMenu(state.menu);
        if (state.icon) DestroyIcon(state.icon);
    }

    HWND window_ = nullptr;
    std::jthread thread_;  // declared last: joined before the members above go
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayIconOptions options) {
    return Win32TrayIcon::start(std::move(options));
}

// Hands over every queued menu id in arrival order and leaves the queue empty.
std::vector<std::uint32_t> poll_tray_menu_events() {
    std::lock_guard lock(g_events_mutex);
    return std::exchange(g_menu_events, {});
}

std::vector<TrayIconEvent> poll_tray_icon_events() {
    std::lock_guard lock(g_events_mutex);
    return std::exchange(g_icon_events, {});
}

}  // namespace zt::platform
