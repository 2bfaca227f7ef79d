#include "app/frame_loop.h"

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>

#include "app/frame_steps.h"
#include "app/main_view.h"
#include "common/logging.h"
#include "ui/palette.h"

namespace zt {
namespace {

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";
// ImGui settles a click or hover over the next frame; run it soon rather than
// after the idle cadence.
constexpr std::chrono::milliseconds kAfterInput{16};

void render(AppState& state, platform::MainWindow& window) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    draw_main_view(state, ImGui::GetTime());
    ImGui::Render();

    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(ui::kPanelDark.r / 255.0f, ui::kPanelDark.g / 255.0f, ui::kPanelDark.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    window.swap_buffers();
}

}  // namespace

void run_frame_loop(AppState& state, platform::MainWindow& window) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    bool first_frame = true;
    bool input_pending = false;
    for (;;) {
        // [X] only hides the window; the program lives on in the tray.
        if (window.close_requested() && !state.quitting) {
            window.cancel_close();
            platform::hide_main_window();
        }
        handle_worker_messages(state);
        handle_frame_events(state);
        show_capture_errors(state);
        update_meters(state);
        if (state.quitting) break;

        if (window.visible()) {
            render(state, window);
            if (first_frame) {
                first_frame = false;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                log::debug(kTarget, "First frame shown", {{"ms", std::to_string(ms.count())}});
            }
        }

        const auto timeout = input_pending ? kAfterInput : repaint_interval(state);
        const auto before = Clock::now();
        window.wait_events(timeout);
        // Woken before the time-out: input or a request from another thread.
        input_pending = !input_pending && Clock::now() - before + std::chrono::milliseconds(2) < timeout;
    }
}

}  // namespace zt
