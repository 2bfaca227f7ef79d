#include "app/startup.h"

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

#include "app/app_builder.h"
#include "app/command_line.h"
#include "app/dispatcher.h"
#include "app/frame_loop.h"
#include "audio/denoiser_model.h"
#include "common/logging.h"
#include "platform/api/main_window.h"
#include "platform/api/single_instance.h"
#include "platform/api/termination_signals.h"
#include "ui/fonts.h"
#include "ui/logo.h"
#include "ui/palette.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";
constexpr const char* kTitle = "Zorvik Tavolin";
constexpr int kIconSize = 64;

platform::MainWindowOptions main_window_options() {
    return platform::MainWindowOptions{
        .title = kTitle,
        .width = 1060,
        .height = 720,
        .min_width = 840,
        .min_height = 580,
        .icon = {kIconSize, kIconSize, ui::logo_pixels(kIconSize)},
        .background = {ui::kPanelDark.r, ui::kPanelDark.g, ui::kPanelDark.b},
    };
}

// The ImGui context, tied to the main window's toolkit; torn down in reverse order.
class ImGuiSession {
public:
    // `fonts` is built already and outlives the session.
    ImGuiSession(platform::MainWindow& window, ImFontAtlas& fonts) : window_(window) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext(&fonts);
        ImGui::GetIO().IniFilename = nullptr;  // nothing of the window is kept between runs
        started_ = window_.start_gui();
    }
    ~ImGuiSession() {
        window_.stop_gui();
        ImGui::DestroyContext();
    }
    const Result<void>& started() const { return started_; }
    ImGuiSession(const ImGuiSession&) = delete;
    ImGuiSession& operator=(const ImGuiSession&) = delete;

private:
    platform::MainWindow& window_;
    Result<void> started_;
};

}  // namespace

int run_app() {
    const auto started = std::chrono::steady_clock::now();
    // Debug lines with the time since start, to see where start-up goes.
    auto step_done = [&](std::string_view step) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        log::debug(kTarget, "Start-up step done", {{"step", std::string(step)}, {"ms", std::to_string(ms.count())}});
    };
    auto claim = platform::claim_single_instance();
    if (claim && std::holds_alternative<platform::AlreadyRunning>(*claim)) {
        // Another copy runs: bring its window forward and leave quietly, whatever the answer.
        (void)platform::ask_running_instance_to_show();
        return 0;
    }

    platform::prepare_main_window();  // no other thread runs yet
    if (auto logging = log::install_logging(); !logging) {
        std::fprintf(stderr, "fatal: cannot install logging: %s\n", logging.error().chain().c_str());
        return 1;
    }
    if (!claim) {
        // Without a lock a second copy could start; that beats never starting at all.
        log::warn(kTarget, "Single-instance lock unavailable, running without it", {{"error", claim.error().chain()}});
    }

    // SIGTERM, SIGINT and SIGHUP end the program the same way as the tray's "Выход".
    auto frame_events = std::make_shared<FrameEventQueue>();
    auto termination = platform::watch_termination_signals([frame_events] { frame_events->push(ExitApp{}); });
    if (!termination) log::warn(kTarget, "Cannot watch termination signals", {{"error", termination.error().chain()}});

    step_done("logging");
    // The font atlas is the longest part of what the first frame needs and needs
    // neither the window nor ImGui: it is built while the window opens. No ImGui
    // context exists until it is done, so ImGui's allocator is used by one thread.
    ImFontAtlas fonts;
    std::jthread font_builder([&fonts] {
        ui::load_fonts_into(fonts, ui::default_font_files());
        // The renderer uploads the atlas as RGBA; converting it here spares the
        // first frame that pass.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        fonts.GetTexDataAsRGBA32(&pixels, &width, &height);
    });
    auto window = platform::MainWindow::create(main_window_options());
    step_done("window");
    font_builder.join();
    step_done("fonts");
    if (!window) {
        log::error(kTarget, "Cannot open the main window", {{"error", window.error().chain()}});
        return 1;
    }
    ImGuiSession imgui(**window, fonts);
    if (!imgui.started()) {
        log::error(kTarget, "Cannot draw in the main window", {{"error", imgui.started().error().chain()}});
        return 1;
    }
    step_done("imgui");
    auto state = build_app_state(frame_events);
    step_done("state");

    // Hardware detection, the model check, the tray's thread, the hotkeys and the
    // dispatcher wait until the window shows its first frame; their own order is kept.
    bool failed = false;
    auto finish = [&] {
        if (auto ok = finish_app_state(*state); !ok) {
            log::error(kTarget, "Cannot build the application state", {{"error", ok.error().chain()}});
            failed = true;
            state->quitting = true;
            return;
        }
        if (claim) {
            // Answered only now: an action asked for before the dispatcher runs would be lost.
            auto& lock = std::get<std::unique_ptr<platform::InstanceLock>>(*claim);
            auto serving = lock->serve([](std::string_view request) {
                auto action = action_named(request);
                if (action) request_action(*action);
                return action.has_value();
            });
            if (!serving) log::warn(kTarget, "Cannot answer other starts", {{"error", serving.error().chain()}});
        }
        log::info(kTarget, "Started");
    };
    run_frame_loop(*state, **window, finish);
    // Every thread the program started ends before it returns: the state's own with
    // it (dispatcher, selections, page grabs, download), then the denoiser's loading.
    state.reset();
    finish_denoiser_warm_up();
    if (failed) return 1;
    log::info(kTarget, "Stopped");
    return 0;
}

}  // namespace zt
