#pragma once
// The five configured hotkeys and their registration with the system registry. The
// table is what the dispatcher reads; the rest belongs to the GUI thread.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config_types.h"
#include "common/hotkey.h"
#include "platform/api/hotkeys.h"

namespace zt {

// In the order the dispatcher compares them: the first match wins.
enum class HotkeySlot : std::uint8_t { ScreenshotArea, ScreenshotFull, VideoArea, VideoFull, Transcribe };
inline constexpr std::size_t kHotkeySlotCount = 5;

// Names used in the messages of apply.
std::string_view hotkey_slot_name(HotkeySlot slot);
const std::string& hotkey_text(const HotkeysConfig& config, HotkeySlot slot);

struct HotkeySlotState {
    bool registered = false;
    std::uint32_t id = 0;
};

// Shared between the GUI thread and the dispatcher.
class HotkeyTable {
public:
    // The first registered slot whose id matches.
    std::optional<HotkeySlot> slot_for(std::uint32_t id) const;

    // Held by apply for the whole re-registration.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    // Caller holds lock().
    std::array<HotkeySlotState, kHotkeySlotCount>& slots() { return slots_; }

private:
    mutable std::mutex mutex_;
    std::array<HotkeySlotState, kHotkeySlotCount> slots_{};
};

struct HotkeyRegistration {
    std::unique_ptr<platform::HotkeyRegistry> registry;  // none: the program has no hotkeys
    std::vector<HotKey> registered{};                    // to release before re-registering
    std::shared_ptr<HotkeyTable> table = std::make_shared<HotkeyTable>();
};

inline constexpr std::string_view kHotkeysUnavailable = "Менеджер глобальных хоткеев недоступен.";
inline constexpr std::string_view kHotkeysApplied = "Горячие клавиши обновлены и активны.";

// Start-up: registers what parses and is free; failures are skipped silently.
void register_hotkeys_quietly(HotkeyRegistration& hotkeys, const HotkeysConfig& config);
// Releases everything and registers the five texts again; returns the message for the user.
std::string reregister_hotkeys(HotkeyRegistration& hotkeys, const HotkeysConfig& config);

}  // namespace zt
