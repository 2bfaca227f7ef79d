#include "platform/api/hotkeys.h"

#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/win32/win32_text.h"

namespace zt::platform {
namespace {

// RegisterHotKey ties each combination to the thread that registered it, and WM_HOTKEY
// arrives in that thread's queue. Each registry therefore owns a thread with a
// message-only window that holds its registrations; the registry asks it by SendMessage.
constexpr UINT kRegister = WM_APP + 1;
constexpr UINT kUnregister = WM_APP + 2;
constexpr const wchar_t* kClassName = L"ZorvikTavolinHotkeys";

// The one stream of events of every registry.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<HotkeyEvent> g_events;
bool g_woken = false;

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
        case WM_DESTROY: PostQuitMessage(0); return 0;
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

void register_class_once(HINSTANCE instance) {
    static std::once_flag once;
    std::call_once(once, [instance] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = hotkey_proc;
        wc.hInstance = instance;
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
    });
}

class Win32HotkeyRegistry final : public HotkeyRegistry {
public:
    // Starts the registry's thread and waits until its window exists (or could not be made).
    Win32HotkeyRegistry() {
        std::promise<HWND> made;
        auto window = made.get_future();
        thread_ = std::thread([this, &made] { serve(made); });
        window_ = window.get();
    }

    // Releases what it holds, then ends its thread: the window goes with its
    // registrations and the message loop stops.
    ~Win32HotkeyRegistry() override {
        if (window_) {
            for (std::uint32_t id : held_) SendMessageW(window_, kUnregister, id, 0);
            PostMessageW(window_, WM_CLOSE, 0, 0);
        }
        thread_.join();
    }
    Win32HotkeyRegistry(const Win32HotkeyRegistry&) = delete;
    Win32HotkeyRegistry& operator=(const Win32HotkeyRegistry&) = delete;

    bool ready() const { return window_ != nullptr; }

    Result<void> register_hotkey(const HotKey& hotkey) override {
        if (held_.contains(hotkey.id())) return fail(std::string(kHotkeyRegisteredText));
        if (virtual_key(hotkey.key) == 0) return fail("no such key");
        const auto code =
            static_cast<DWORD>(SendMessageW(window_, kRegister, hotkey.id(), reinterpret_cast<LPARAM>(&hotkey)));
        if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return fail(std::string(kHotkeyTakenText));
        if (code != 0) return std::unexpected(win32::system_error(code));
        held_.insert(hotkey.id());
        return {};
    }

    void unregister_hotkey(const HotKey& hotkey) override {
        if (held_.erase(hotkey.id())) SendMessageW(window_, kUnregister, hotkey.id(), 0);
    }

private:
    void serve(std::promise<HWND>& made) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        register_class_once(instance);
        HWND w = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        made.set_value(w);  // the constructor's promise is gone after this
        if (!w) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    HWND window_ = nullptr;
    std::thread thread_;
    std::set<std::uint32_t> held_;
};

}  // namespace

Result<std::unique_ptr<HotkeyRegistry>> HotkeyRegistry::create() {
    auto registry = std::make_unique<Win32HotkeyRegistry>();
    if (!registry->ready()) return fail("cannot create the hotkey window");
    return std::unique_ptr<HotkeyRegistry>(std::move(registry));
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
