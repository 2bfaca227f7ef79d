#include "platform/api/hotkeys.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

// RegisterHotKey ties each combination to the thread that registered it, and WM_HOTKEY
// arrives in that thread's queue. One process-wide thread with a message-only window
// therefore owns every registration; registries ask it by SendMessage.
constexpr UINT kRegister = WM_APP + 1;
constexpr UINT kUnregister = WM_APP + 2;

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<HotkeyEvent> g_events;
bool g_woken = false;
HWND g_window = nullptr;  // the hotkey thread's window, once it runs

UINT modifiers_of(const HotKey& k) {
    UINT m = MOD_NOREPEAT;  // holding the keys down must not repeat the action
    if (k.modifiers & kModAlt) m |= MOD_ALT;
    if (k.modifiers & kModCtrl) m |= MOD_CONTROL;
    if (k.modifiers & kModShift) m |= MOD_SHIFT;
    if (k.modifiers & kModWin) m |= MOD_WIN;
    return m;
}

UINT virtual_key(Key key) {
    const auto k = static_cast<int>(key);
    if (key >= Key::D0 && key <= Key::D9) return '0' + (k - static_cast<int>(Key::D0));
    if (key >= Key::A && key <= Key::Z) return 'A' + (k - static_cast<int>(Key::A));
    if (key >= Key::F1 && key <= Key::F12) return VK_F1 + (k - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Space: return VK_SPACE;
        case Key::Home: return VK_HOME;
        case Key::End: return VK_END;
        case Key::Insert: return VK_INSERT;
        case Key::Delete: return VK_DELETE;
        case Key::PageUp: return VK_PRIOR;
        case Key::PageDown: return VK_NEXT;
        case Key::PrintScreen: return VK_SNAPSHOT;
        default: return 0;
    }
}

LRESULT CALLBACK hotkey_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kRegister: {
            const auto* k = reinterpret_cast<const HotKey*>(lp);
            if (RegisterHotKey(hwnd, static_cast<int>(wp), modifiers_of(*k), virtual_key(k->key))) return 0;
            return static_cast<LRESULT>(GetLastError() ? GetLastError() : ERROR_HOTKEY_ALREADY_REGISTERED);
        }
        case kUnregister: UnregisterHotKey(hwnd, static_cast<int>(wp)); return 0;
        case WM_HOTKEY: {
            // Windows reports presses only; there is no release to pass on.
            {
                std::lock_guard lock(g_mutex);
                g_events.push_back({static_cast<std::uint32_t>(wp), HotkeyState::Pressed});
            }
            g_changed.notify_all();
            return 0;
        }
        default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// Starts the hotkey thread once; null when its window cannot be made.
HWND hotkey_window() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::mutex m;
        std::condition_variable ready;
        bool done = false;
        std::thread([&] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = hotkey_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"ZorvikTavolinHotkeys";
            RegisterClassW(&wc);
            HWND w = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
            {
                std::lock_guard events_lock(g_mutex);
                g_window = w;
            }
            {
                // Notified under the lock: the waiter's locals are gone once it returns.
                std::lock_guard lock(m);
                done = true;
                ready.notify_all();
            }
            if (!w) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        }).detach();  // serves the process until it ends
        std::unique_lock lock(m);
        ready.wait(lock, [&] { return done; });
    });
    std::lock_guard lock(g_mutex);
    return g_window;
}

class Win32HotkeyRegistry final : public HotkeyRegistry {
public:
    explicit Win32HotkeyRegistry(HWND window) : window_(window) {}
    ~Win32HotkeyRegistry() override {
        for (std::uint32_t id : held_) SendMessageW(window_, kUnregister, id, 0);
    }

    Result<void> register_hotkey(const HotKey& hotkey) override {
        if (held_.contains(hotkey.id())) return fail(std::string(kHotkeyRegisteredText));
        if (virtual_key(hotkey.key) == 0) return fail("no such key");
        const auto code = static_cast<DWORD>(SendMessageW(window_, kRegister, hotkey.id(), reinterpret_cast<LPARAM>(&hotkey)));
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return fail(std::string(kHotkeyTakenText));
        if (code != 0) return std::unexpected(win32::system_error(code));
        held_.insert(hotkey.id());
        return {};
    }

    void unregister_hotkey(const HotKey& hotkey) override {
        if (held_.erase(hotkey.id())) SendMessageW(window_, kUnregister, hotkey.id(), 0);
    }

private:
    HWND window_;
    std::set<std::uint32_t> held_;
};

}  // namespace

Result<std::unique_ptr<HotkeyRegistry>> HotkeyRegistry::create() {
    HWND w = hotkey_window();
    if (!w) return fail("cannot create the hotkey window");
    return std::unique_ptr<HotkeyRegistry>(std::make_unique<Win32HotkeyRegistry>(w));
}

std::vector<HotkeyEvent> poll_hotkey_events() {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_events, {});
}

void wait_for_input(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    g_changed.wait_for(lock, timeout, [] { return g_woken || !g_events.empty(); });
    g_woken = false;
}

void wake_input_waiters() {
    {
        std::lock_guard lock(g_mutex);
        g_woken = true;
    }
    g_changed.notify_all();
}

}  // namespace zt::platform
