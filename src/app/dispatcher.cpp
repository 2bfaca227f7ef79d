/*
 * Runs a background loop that sleeps until platform input arrives, then drains the hotkey, tray
 * menu and tray icon streams plus a queue of actions requested from other threads. select_action
 * reduces one pass's events to at most one action, and carry_out turns each action into a frame
 * event or an area selection on a WorkThreads thread. DispatcherThread owns both the loop's
 * jthread and those selection threads.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "capture/screenshot_flow.h"
#include "common/logging.h"
#include "common/shared_queue.h"
#include "platform/api/hotkeys.h"
#include "platform/api/main_window.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::app::hotkeys";
// Passes are at least this far apart, so one pass carries out at most one action of a burst.
constexpr auto kPassInterval = std::chrono::milliseconds(20);
// The dispatcher sleeps until input arrives; this only bounds a wait whose wake-up was missed.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);

// Indexed in step with TrayMenuIds: the id at position i of menu_ids picks the action at position
// i here, so both arrays must keep the same seven-item order.
constexpr std::array<DispatchAction, 7> kMenuActions{
    DispatchAction::Show,      DispatchAction::ScreenshotArea, DispatchAction::ScreenshotFull,
    DispatchAction::VideoArea, DispatchAction::VideoFull,      DispatchAction::Transcribe,
    DispatchAction::Exit,
};

DispatchAction action_of(HotkeySlot slot) {
    switch (slot) {
        case HotkeySlot::ScreenshotArea: return DispatchAction::ScreenshotArea;
        case HotkeySlot::ScreenshotFull: return DispatchAction::ScreenshotFull;
        case HotkeySlot::VideoArea: return DispatchAction::VideoArea;
        case HotkeySlot::VideoFull: return DispatchAction::VideoFull;
        case HotkeySlot::Transcribe: return DispatchAction::Transcribe;
    }
    // Reached only for a value outside the listed slots, which then shows the window.
    return DispatchAction::Show;
}

std::string_view action_name(DispatchAction action) {
    switch (action) {
        case DispatchAction::ScreenshotArea: return "screenshot_area";
        case DispatchAction::ScreenshotFull: return "screenshot_full";
        case DispatchAction::VideoArea: return "video_area";
        case DispatchAction::VideoFull: return "video_full";
        case DispatchAction::Transcribe: return "transcribe";
        case DispatchAction::Show: return "show";
        case DispatchAction::Exit: return "exit";
    }
    return "";
}

SharedQueue<DispatchAction>& requested_actions() {
    // A function-local static is built on first use with thread-safe initialization, so
    // request_action may run on any thread, even before the loop starts.
    static SharedQueue<DispatchAction> q;
    return q;
}

void push_and_bring_forward(const FrameEvents& frame_events, FrameEvent event) {
    frame_events->push(std::move(event));
    // The frame loop must run to take the event even while the window is hidden.
    platform::show_main_window();
    platform::request_repaint();
}

void start_selection(WorkThreads& selections, bool video_mode, std::function<void(AreaSelection)> deliver) {
    try {
        // deliver is moved into the thread's closure, so the callers capture frame_events by value
        // to outlive this call.
        selections.start([video_mode, deliver = std::move(deliver)](std::stop_token stop) {
            area_selection_for_hotkey(video_mode, deliver, std::move(stop));
        });
    } catch (const std::system_error& e) {
        log::warn(kLog, "Cannot start the area selection", {{"error", e.what()}});
    }
}

void dispatcher_loop(std::stop_token stop, const DispatcherInputs& in, WorkThreads& selections) {
    // Waking the input waiters on stop keeps shutdown from sitting out up to a second of
    // kIdleWait.
    std::stop_callback wake_on_stop(stop, [] { platform::wake_input_waiters(); });
    while (!stop.stop_requested()) {
        // Waking 50 times a second cost more than half a percent of a core while idle.
        platform::wait_for_input(kIdleWait);
        // Checked again after the wait, so a stop that caused the wake-up does not run one more
        // pass.
        if (stop.stop_requested()) break;
        const auto hotkeys = platform::poll_hotkey_events();
        const auto picks = platform::poll_tray_menu_events();
        const auto clicks = platform::poll_tray_icon_events();
        // All four sources are drained on every pass, so events that lose in select_action are
        // discarded, not deferred.
        const auto requested = requested_actions().take_all();
        if (auto action = select_action(hotkeys, picks, clicks, *in.table, in.menu_ids)) {
            carry_out(*action, in.frame_events, selections);
        }
        for (DispatchAction action : requested) carry_out(action, in.frame_events, selections);
        // The sleep after each pass keeps passes kPassInterval apart even while input keeps
        // arriving.
        std::this_thread::sleep_for(kPassInterval);
    }
}

}  // namespace

std::optional<DispatchAction> select_action(std::span<const platform::HotkeyEvent> hotkeys,
                                            std::span<const std::uint32_t> menu_picks,
                                            std::span<const platform::TrayIconEvent> clicks, const HotkeyTable& table,
                                            const TrayMenuIds& menu_ids) {
    std::optional<DispatchAction> chosen;
    for (const auto& event : hotkeys) {
        // Only presses count: any other state is ignored, as are ids the table does not know.
        if (event.state != platform::HotkeyState::Pressed) continue;
        if (auto slot = table.slot_for(event.id)) chosen = action_of(*slot);
    }
    // A picked id found at no position of menu_ids is ignored.
    for (std::uint32_t id : menu_picks) {
        for (std::size_t i = 0; i < menu_ids.size(); ++i) {
            if (menu_ids[i] == id) {
                chosen = kMenuActions[i];
                break;
            }
        }
    }
    for (const auto& click : clicks) {
        // Later sources overwrite earlier ones: a pressed hotkey and a left click in the same pass
        // give Show.
        if (click.button == platform::MouseButton::Left) chosen = DispatchAction::Show;
    }
    return chosen;
}

void request_action(DispatchAction action) {
    // Pushed before the wake-up, so the woken loop finds the action in its take_all.
    requested_actions().push(action);
    platform::wake_input_waiters();
}

void carry_out(DispatchAction action, const FrameEvents& frame_events, WorkThreads& selections) {
    log::info(kLog, "Dispatching", {{"action", std::string(action_name(action))}});
    switch (action) {
        case DispatchAction::ScreenshotArea:
            // Each selection runs on a thread of its own and ends with the user's choice.
            start_selection(selections, false, [frame_events](AreaSelection s) {
                frame_events->push(ScreenshotCaptured{std::move(s.image)});
            });
            return;
        case DispatchAction::ScreenshotFull:
            // Unlike the area cases, no selection thread is started; the capture goes through
            // full_screenshot_for_hotkey on the calling thread.
            full_screenshot_for_hotkey([&](CapturedImage image) {
                log::info(kLog, "Screenshot captured",
                          {{"width", std::to_string(image.width)}, {"height", std::to_string(image.height)}});
                frame_events->push(ScreenshotCaptured{std::move(image)});
            });
            return;
        case DispatchAction::VideoArea:
            start_selection(selections, true,
                            [frame_events](AreaSelection s) { frame_events->push(VideoAreaSelected{s.rect}); });
            return;
        // Toggles, show and exit also raise the window so the frame loop runs and takes the event.
        case DispatchAction::VideoFull: push_and_bring_forward(frame_events, VideoFullToggle{}); return;
        case DispatchAction::Transcribe: push_and_bring_forward(frame_events, TranscribeToggle{}); return;
        case DispatchAction::Show: push_and_bring_forward(frame_events, ShowMainWindow{}); return;
        case DispatchAction::Exit: push_and_bring_forward(frame_events, ExitApp{}); return;
    }
}

Result<DispatcherThread> DispatcherThread::start(DispatcherInputs inputs) {
    DispatcherThread dispatcher;
    // Held through unique_ptr so the WorkThreads address captured by the thread stays valid when
    // the DispatcherThread is moved into the Result.
    dispatcher.selections_ = std::make_unique<WorkThreads>();
    try {
        dispatcher.thread_ = std::jthread([in = std::move(inputs), selections = dispatcher.selections_.get()](
                                              std::stop_token stop) { dispatcher_loop(stop, in, *selections); });
    } catch (const std::system_error& e) {
        return fail(fmt::format("start the dispatcher thread: {}", e.what()));
    }
    return dispatcher;
}

}  // namespace zt
