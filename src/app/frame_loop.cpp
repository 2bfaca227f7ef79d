#include "app/frame_loop.h"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

#include "app/frame_steps.h"
#include "app/main_view.h"
#include "common/logging.h"

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "Zorvik_Tavolin::app";
// ImGui settles a click or hover over the next frame; run it soon rather than
// after the idle cadence.
constexpr std::chrono::milliseconds kAfterInput{16};

// Time for the decorative motion (background glows, header bars). It runs only
// while something live is shown; in between it stands still, so an idle window
// draws identical frames, which are then not presented at all. With software
// OpenGL one presented frame costs tens of milliseconds of CPU.
class AnimationClock {
public:
    double advance(bool live, double now) {
        if (live) t_ += now - last_;
        last_ = now;
        return t_;
    }

private:
    double t_ = 0;
    double last_ = 0;
};

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Everything that reaches the screen: geometry, clip rectangles, textures.
std::uint64_t hash_draw_data(const ImDrawData& d) {
    std::uint64_t h = 14695981039346656037ull;
    h = fnv1a(h, &d.DisplaySize, sizeof(d.DisplaySize));
    for (int i = 0; i < d.CmdListsCount; ++i) {
        const ImDrawList* list = d.CmdLists[i];
        h = fnv1a(h, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
        h = fnv1a(h, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            h = fnv1a(h, &cmd.ClipRect, sizeof(cmd.ClipRect));
            h = fnv1a(h, &cmd.TextureId, sizeof(cmd.TextureId));
            h = fnv1a(h, &cmd.ElemCount, sizeof(cmd.ElemCount));
            h = fnv1a(h, &cmd.IdxOffset, sizeof(cmd.IdxOffset));
            h = fnv1a(h, &cmd.VtxOffset, sizeof(cmd.VtxOffset));
        }
    }
    return h;
}

class Presenter {
public:
    // Builds the frame; presents it only when it differs from the one on screen.
    void frame(AppState& state, platform::MainWindow& window, double anim_time, bool force) {
        window.begin_frame();
        draw_main_view(state, anim_time);
        ImGui::Render();

        const std::uint64_t hash = hash_draw_data(*ImGui::GetDrawData());
        if (!force && shown_ && hash == last_hash_) return;
        last_hash_ = hash;
        shown_ = true;

        window.present();
        ++presented_;
        // With the widget report on, the UI tests wait for this before they take a picture.
        log::debug("Zorvik_Tavolin::ui::widgets", "Frame presented");
    }
    std::uint64_t presented() const { return presented_; }

private:
    std::uint64_t last_hash_ = 0;
    bool shown_ = false;
    std::uint64_t presented_ = 0;
};

}  // namespace

void run_frame_loop(AppState& state, platform::MainWindow& window, std::function<void()> after_first_frame) {
    const auto started = Clock::now();
    Presenter presenter;
    AnimationClock animation;
    bool was_visible = false;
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

        const auto interval = repaint_interval(state);
        const double now = std::chrono::duration<double>(Clock::now() - started).count();
        const double anim_time = animation.advance(interval == kLiveRepaint, now);
        const bool visible = window.visible();
        if (visible) {
            const bool damaged = window.take_damage();
            presenter.frame(state, window, anim_time, damaged || !was_visible);
            if (presenter.presented() == 1 && !was_visible) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                log::debug(kTarget, "First frame shown", {{"ms", std::to_string(ms.count())}});
            }
        }
        was_visible = visible;
        if (after_first_frame && (presenter.presented() > 0 || !visible)) {
            std::exchange(after_first_frame, nullptr)();
            continue;  // what it changed shows at once
        }

        const auto timeout = input_pending ? kAfterInput : interval;
        const auto before = Clock::now();
        window.wait_events(timeout);
        // Woken before the time-out: input or a request from another thread. Keeps
        // following up until a short wait passes quietly.
        input_pending = Clock::now() - before + std::chrono::milliseconds(2) < timeout;
    }
}

}  // namespace zt
