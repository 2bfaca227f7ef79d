// Global hotkeys as passive key grabs on the root window, on a connection of the
// registry's own. Each combination is grabbed four times, with and without CapsLock
// and NumLock, because X matches the modifier state exactly.
#include "platform/api/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/hotkeys_testing.h"
#include "platform/linux/x11_connection.h"

namespace zt::platform {
namespace {

// A request that waits for its reply makes Xlib read the socket, which moves any
// key event that came first into Xlib's own queue, where a waiter's poll on the
// socket cannot see it. Each such request ends by waking the waiters if that happened.
class WakeIfEventsQueued {
public:
    explicit WakeIfEventsQueued(Display* display) : display_(display) {}
    ~WakeIfEventsQueued() {
        if (XEventsQueued(display_, QueuedAlready) > 0) wake_input_waiters();
    }
    WakeIfEventsQueued(const WakeIfEventsQueued&) = delete;
    WakeIfEventsQueued& operator=(const WakeIfEventsQueued&) = delete;

private:
    Display* display_;
};

std::function<void()> g_wait_gap;  // tests only

constexpr unsigned kModifierMask = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
// Longer than any keyboard's repeat delay (X's default is 660 ms).
constexpr Time kRepeatWindowMs = 1000;

KeySym keysym_of(Key key) {
    const auto k = static_cast<int>(key);
    if (key <= Key::D9) return XK_0 + (k - static_cast<int>(Key::D0));
    if (key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
    if (key <= Key::F12) return XK_F1 + (k - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Space: return XK_space;
        case Key::Home: return XK_Home;
        case Key::End: return XK_End;
        case Key::Insert: return XK_Insert;
        case Key::Delete: return XK_Delete;
        case Key::PageUp: return XK_Prior;
        case Key::PageDown: return XK_Next;
        case Key::PrintScreen: return XK_Print;
        default: return NoSymbol;
    }
}

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned m = 0;
    if (modifiers & kModCtrl) m |= ControlMask;
    if (modifiers & kModShift) m |= ShiftMask;
    if (modifiers & kModAlt) m |= Mod1Mask;
    if (modifiers & kModWin) m |= Mod4Mask;
    return m;
}

// The modifier bit NumLock sits on (Mod2 on most layouts), 0 when it has none.
unsigned num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    if (num_lock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return 0;
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[mod * map->max_keypermod + i] == num_lock) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    std::uint32_t id = 0;
};

class X11HotkeyRegistry;

// Registries alive in the process, read by poll_hotkey_events. The same lock serialises
// every request on their connections, which are used from two threads.
std::mutex g_mutex;
std::vector<X11HotkeyRegistry*> g_registries;

class X11HotkeyRegistry final : public HotkeyRegistry {
public:
    explicit X11HotkeyRegistry(x11::Connection connection) : connection_(std::move(connection)) {
        Display* d = connection_.get();
        root_ = DefaultRootWindow(d);
        const unsigned num = num_lock_mask(d);
        variants_ = {0u, static_cast<unsigned>(LockMask), num, LockMask | num};
        // Without detectable auto-repeat a held key sends a release before every repeat.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        std::lock_guard lock(g_mutex);
        g_registries.push_back(this);
        // A waiter already asleep does not watch this connection yet.
        wake_input_waiters();
    }

    ~X11HotkeyRegistry() override {
        std::lock_guard lock(g_mutex);
        std::erase(g_registries, this);
        if (!connection_.broken()) {
            for (const Grab& g : grabs_) ungrab(g);
            XSync(connection_.get(), False);
        }
        // A waiter asleep on this connection must stop watching it before it closes.
        wake_input_waiters();
    }

    Result<void> register_hotkey(const HotKey& hotkey) override {
        std::lock_guard lock(g_mutex);
        if (connection_.broken()) return fail("X server connection lost");
        if (std::ranges::any_of(grabs_, [&](const Grab& g) { return g.id == hotkey.id(); })) {
            return fail(std::string(kHotkeyRegisteredText));
        }
        Display* d = connection_.get();
        const WakeIfEventsQueued wake(d);  // after the trap's own round trip, too
        const KeySym sym = keysym_of(hotkey.key);
        const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (keycode == 0) return fail("the key is not on this keyboard");
        const Grab grab{keycode, x_modifiers(hotkey.modifiers), hotkey.id()};

        x11::ErrorTrap trap(d);
        for (unsigned extra : variants_) {
            XGrabKey(d, keycode, grab.modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
        }
        if (const int code = trap.sync_and_take(); code != 0) {
            // Some variants may have been granted before the refusal: give them back.
            ungrab(grab);
            (void)trap.sync_and_take();
            if (code == BadAccess) return fail(std::string(kHotkeyTakenText));
            return fail(fmt::format("XGrabKey failed with X error {}", code));
        }
        grabs_.push_back(grab);
        return {};
    }

    void unregister_hotkey(const HotKey& hotkey) override {
        std::lock_guard lock(g_mutex);
        auto it = std::ranges::find_if(grabs_, [&](const Grab& g) { return g.id == hotkey.id(); });
        if (it == grabs_.end()) return;
        if (!connection_.broken()) {
            const WakeIfEventsQueued wake(connection_.get());
            ungrab(*it);
            XSync(connection_.get(), False);
        }
        grabs_.erase(it);
    }

    // Caller holds g_mutex.
    enum class Watch { Fd, Ready, Gone };
    // Whether to sleep on the connection: not when events already wait in Xlib's queue,
    // and a lost connection has nothing to watch.
    Watch watch(int& fd) {
        if (connection_.broken()) return Watch::Gone;
        Display* d = connection_.get();
        XFlush(d);  // a blocked write makes Xlib read as well: flush before looking
        if (XEventsQueued(d, QueuedAlready) > 0) return Watch::Ready;
        fd = ConnectionNumber(d);
        return Watch::Fd;
    }

    void drain(std::vector<HotkeyEvent>& out) {
        if (connection_.broken()) return;
        Display* d = connection_.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const XKeyEvent& key = event.xkey;
            if (auto id = match(key)) {
                if (event.type == KeyPress) {
                    // A held key repeats its press (without releases, see above); one
                    // press is one action, as with MOD_NOREPEAT elsewhere. Repeats follow
                    // each other closely, so a press long after the last one is new even
                    // if its key's release never reached us.
                    auto [it, fresh] = pressed_.try_emplace(key.keycode, Held{*id, key.time});
                    const bool repeat = !fresh && key.time - it->second.last_time < kRepeatWindowMs;
                    it->second = Held{*id, key.time};
                    if (repeat) continue;
                    out.push_back({*id, HotkeyState::Pressed});
                } else {
                    pressed_.erase(key.keycode);
                    out.push_back({*id, HotkeyState::Released});
                }
            }
            if (connection_.broken()) return;
        }
    }

private:
    std::optional<std::uint32_t> match(const XKeyEvent& key) const {
        const unsigned mods = key.state & kModifierMask;
        for (const Grab& g : grabs_) {
            if (g.keycode == key.keycode && g.modifiers == mods) return g.id;
        }
        // A release after a modifier was let go carries another state: it belongs to
        // whatever that key pressed.
        if (key.type == KeyRelease) {
            if (auto it = pressed_.find(key.keycode); it != pressed_.end()) return it->second.id;
        }
        return std::nullopt;
    }

    void ungrab(const Grab& grab) {
        for (unsigned extra : variants_) XUngrabKey(connection_.get(), grab.keycode, grab.modifiers | extra, root_);
    }

    x11::Connection connection_;
    Window root_ = 0;
    std::array<unsigned, 4> variants_{};
    std::vector<Grab> grabs_;
    struct Held {
        std::uint32_t id = 0;
        Time last_time = 0;  // server milliseconds of its last press or repeat
    };
    std::map<unsigned, Held> pressed_;  // keys down, by keycode
};

}  // namespace

Result<std::unique_ptr<HotkeyRegistry>> HotkeyRegistry::create() {
    auto connection = x11::Connection::open();
    if (!connection) return std::unexpected(connection.error().context("open the hotkey display connection"));
    return std::make_unique<X11HotkeyRegistry>(std::move(*connection));
}

std::vector<HotkeyEvent> poll_hotkey_events() {
    std::vector<HotkeyEvent> events;
    std::lock_guard lock(g_mutex);
    for (X11HotkeyRegistry* registry : g_registries) registry->drain(events);
    return events;
}

namespace {
int wake_fd() {
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
}  // namespace

void wake_input_waiters() {
    const std::uint64_t one = 1;
    if (wake_fd() >= 0) (void)!::write(wake_fd(), &one, sizeof one);
}

void wait_for_input(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    {
        std::lock_guard lock(g_mutex);
        for (X11HotkeyRegistry* registry : g_registries) {
            int fd = -1;
            switch (registry->watch(fd)) {
                case X11HotkeyRegistry::Watch::Ready: return;
                case X11HotkeyRegistry::Watch::Gone: break;
                case X11HotkeyRegistry::Watch::Fd: fds.push_back({fd, POLLIN, 0}); break;
            }
        }
    }
    if (wake_fd() >= 0) fds.push_back({wake_fd(), POLLIN, 0});
    if (g_wait_gap) g_wait_gap();
    ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    std::uint64_t count = 0;
    if (wake_fd() >= 0) (void)!::read(wake_fd(), &count, sizeof count);
}

namespace testing {
void set_hotkey_wait_gap(std::function<void()> call) { g_wait_gap = std::move(call); }
}  // namespace testing

}  // namespace zt::platform
