/*
 * Registers the five configured hotkeys with the platform registry and records, in the shared
 * table, which registry id belongs to which slot. A slot's config text and its display name are
 * both chosen by a switch over the slot. The start-up path skips any failure without a message.
 * Re-registration first releases everything it registered before, clears the table, and collects
 * one message per failing slot. Both paths fill the table while holding its lock, and `slot_for`
 * takes the same mutex, so the dispatcher never reads a table that is only partly filled.
 */
#include "app/hotkey_registration.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zt {
namespace {

// The loops walk slots in enum order, so when two slots share an id, `slot_for` returns the
// earlier one.
constexpr std::array<HotkeySlot, kHotkeySlotCount> kSlots{HotkeySlot::ScreenshotArea, HotkeySlot::ScreenshotFull,
                                                          HotkeySlot::VideoArea, HotkeySlot::VideoFull,
                                                          HotkeySlot::Transcribe};

// Relies on the enumerators being 0..4, matching their positions in kSlots and in the table's
// array.
std::size_t index_of(HotkeySlot slot) { return static_cast<std::size_t>(slot); }

}  // namespace

std::string_view hotkey_slot_name(HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::ScreenshotArea: return "Область";
        case HotkeySlot::ScreenshotFull: return "Экран";
        case HotkeySlot::VideoArea: return "Видео области";
        case HotkeySlot::VideoFull: return "Видео экрана";
        case HotkeySlot::Transcribe: return "Транскрибация";
    }
    // Reached only for a value outside the five enumerators.
    return "";
}

const std::string& hotkey_text(const HotkeysConfig& config, HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::ScreenshotArea: return config.screenshot_area;
        case HotkeySlot::ScreenshotFull: return config.screenshot_full;
        case HotkeySlot::VideoArea: return config.video_area;
        case HotkeySlot::VideoFull: return config.video_full;
        case HotkeySlot::Transcribe: return config.transcribe;
    }
    // Reached only for a value outside the five enumerators; a reference to a real member is still
    // needed, since a reference cannot be empty.
    return config.transcribe;
}

// Unregistered slots are skipped, so the default id 0 of an empty slot never matches:
// `slot_for(0)` on a fresh table gives nullopt.
std::optional<HotkeySlot> HotkeyTable::slot_for(std::uint32_t id) const {
    std::lock_guard guard(mutex_);
    for (HotkeySlot slot : kSlots) {
        const HotkeySlotState& s = slots_[index_of(slot)];
        if (s.registered && s.id == id) return slot;
    }
    return std::nullopt;
}

// With no registry this does nothing, and the table stays all unregistered.
void register_hotkeys_quietly(HotkeyRegistration& hotkeys, const HotkeysConfig& config) {
    if (!hotkeys.registry) return;
    auto guard = hotkeys.table->lock();
    for (HotkeySlot slot : kSlots) {
        auto hotkey = parse_hotkey(hotkey_text(config, slot));
        // A text that does not parse and a combination the registry refuses are both skipped,
        // leaving that slot unregistered.
        if (!hotkey || !hotkeys.registry->register_hotkey(*hotkey)) continue;
        hotkeys.table->slots()[index_of(slot)] = {true, hotkey->id()};
        hotkeys.registered.push_back(*hotkey);
    }
}

std::string reregister_hotkeys(HotkeyRegistration& hotkeys, const HotkeysConfig& config) {
    if (!hotkeys.registry) return std::string(kHotkeysUnavailable);
    // Releases the previous set before registering anything, so `registered` lists only what this
    // call registers.
    for (const HotKey& hotkey : hotkeys.registered) hotkeys.registry->unregister_hotkey(hotkey);
    hotkeys.registered.clear();

    std::vector<std::string> failures;
    // The lock covers both the clearing and the refilling, so the dispatcher sees either the old
    // table or the finished new one.
    auto guard = hotkeys.table->lock();
    auto& slots = hotkeys.table->slots();
    // Every slot is reset, so a slot that fails now does not keep the id it had before.
    slots.fill({});
    for (HotkeySlot slot : kSlots) {
        const std::string& text = hotkey_text(config, slot);
        const std::string_view name = hotkey_slot_name(slot);
        auto hotkey = parse_hotkey(text);
        if (!hotkey) {
            failures.push_back(fmt::format("{}: неверный формат «{}»", name, text));
            continue;
        }
        if (auto registered = hotkeys.registry->register_hotkey(*hotkey); !registered) {
            failures.push_back(fmt::format("{} ({}): {}", name, text, registered.error().message()));
            continue;
        }
        slots[index_of(slot)] = {true, hotkey->id()};
        hotkeys.registered.push_back(*hotkey);
    }
    if (failures.empty()) return std::string(kHotkeysApplied);
    // With two failures the message lists both, joined by "; ".
    return fmt::format("Часть клавиш не зарегистрирована: {}", fmt::join(failures, "; "));
}

}  // namespace zt
