#pragma once
// The hotkey and tray dispatcher: every 20 ms it reads the hotkey, menu and icon
// streams, picks at most one action and carries it out for the frame loop.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "app/frame_event.h"
#include "app/hotkey_registration.h"
#include "common/error.h"
#include "common/work_threads.h"
#include "platform/api/hotkeys.h"
#include "platform/api/tray.h"

namespace zt {

enum class DispatchAction : std::uint8_t {
    ScreenshotArea,
    ScreenshotFull,
    VideoArea,
    VideoFull,
    Transcribe,
    Show,
    Exit
};

// Ids of the seven tray items in menu order: show, the five actions, exit.
using TrayMenuIds = std::array<std::uint32_t, 7>;

// One pass's choice: hotkeys, then menu picks, then icon clicks, a later one replacing
// an earlier one.
std::optional<DispatchAction> select_action(std::span<const platform::HotkeyEvent> hotkeys,
                                            std::span<const std::uint32_t> menu_picks,
                                            std::span<const platform::TrayIconEvent> clicks, const HotkeyTable& table,
                                            const TrayMenuIds& menu_ids);

struct DispatcherInputs {
    TrayMenuIds menu_ids{};
    FrameEvents frame_events;
    std::shared_ptr<HotkeyTable> table;
};

// Runs until the owner goes (the program's end); the area selections it started are
// closed and joined then too.
class DispatcherThread {
public:
    DispatcherThread() = default;
    // Fails only when no thread can be started.
    static Result<DispatcherThread> start(DispatcherInputs inputs);

    bool running() const { return thread_.joinable(); }

private:
    std::unique_ptr<WorkThreads> selections_;  // declared first: stopped after the loop that starts them
    std::jthread thread_;
};

// Any thread. Queues an action for the dispatcher to carry out on its next pass, after
// the pass's own choice; each requested action is carried out, none replaces another.
// The command line's `--action` arrives this way.
void request_action(DispatchAction action);

// What one action does; the dispatcher thread calls it, tests may too. An area selection
// runs on a thread `selections` owns.
void carry_out(DispatchAction action, const FrameEvents& frame_events, WorkThreads& selections);

}  // namespace zt
