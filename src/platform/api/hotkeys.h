#pragma once
// The system-wide hotkey registry. Registrations belong to the registry object; the
// events of every registry of the process come out of one stream, read without blocking.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/hotkey.h"

namespace zt::platform {

enum class HotkeyState : std::uint8_t { Pressed, Released };

struct HotkeyEvent {
    std::uint32_t id = 0;  // HotKey::id()
    HotkeyState state = HotkeyState::Pressed;
    bool operator==(const HotkeyEvent&) const = default;
};

// Error text of a combination another program holds.
inline constexpr std::string_view kHotkeyTakenText = "already taken by another program";
// Error text of a combination this registry already holds.
inline constexpr std::string_view kHotkeyRegisteredText = "already registered";

class HotkeyRegistry {
public:
    // Fails when the system has no registry to offer (no display, for one).
    static Result<std::unique_ptr<HotkeyRegistry>> create();
    virtual ~HotkeyRegistry() = default;

    // Fails with an error text when the combination cannot be had.
    virtual Result<void> register_hotkey(const HotKey& hotkey) = 0;
    // Releasing a combination that is not held does nothing.
    virtual void unregister_hotkey(const HotKey& hotkey) = 0;
};

// Any thread. Everything pressed or released since the last call, oldest first; empty
// while no registry exists.
std::vector<HotkeyEvent> poll_hotkey_events();

// Any thread. Blocks until a hotkey event may be waiting, `wake_input_waiters` is called
// or the time-out passes, so a poller sleeps while nothing happens instead of waking on
// a timer.
void wait_for_input(std::chrono::milliseconds timeout);
// Ends a `wait_for_input` early; other event sources (the tray) call it after queueing.
void wake_input_waiters();

}  // namespace zt::platform
