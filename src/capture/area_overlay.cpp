/*
 * Runs the area-selection overlay by handing the platform window three callbacks that share the
 * frozen picture, the OverlayModel and the pending selection by reference. frozen stores the
 * picture and rebuilds the model at its size; paint draws the model over that picture; on_input
 * feeds pointer and key events to the overlay_model functions and, on an accepted release, cuts
 * the selection out while the picture still exists. The hook wrapper and the thread starter layer
 * callbacks and a thread around that blocking call.
 */
#include "capture/area_overlay.h"

#include <algorithm>

#include "capture/overlay_model.h"
#include "capture/overlay_painter.h"
#include "common/logging.h"
#include "platform/api/area_overlay.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::capture::fast_overlay";

// The selected box of the frozen picture as an RGBA image at its screen position.
CapturedImage cut_selection(const platform::FrozenPicture& picture, const SelectionBox& box, uint32_t w, uint32_t h) {
    CapturedImage image;
    image.x = box.left;
    image.y = box.top;
    image.width = w;
    image.height = h;
    image.rgba.resize(size_t{w} * h * 4);
    uint8_t* out = image.rgba.data();
    // Each source pixel 0xXXRRGGBB becomes bytes R, G, B and alpha 255. The box must lie inside
    // the picture; accept_selection clamps it to the model's size, which frozen sets to the
    // picture's.
    for (uint32_t row = 0; row < h; ++row) {
        const uint32_t* in = picture.pixels.data() + (size_t{static_cast<uint32_t>(box.top) + row} * picture.width) +
                             static_cast<uint32_t>(box.left);
        for (uint32_t col = 0; col < w; ++col) {
            const uint32_t v = in[col];
            out[0] = static_cast<uint8_t>(v >> 16);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v);
            out[3] = 255;
            out += 4;
        }
    }
    return image;
}

}  // namespace

std::optional<AreaSelection> run_area_overlay(bool video_mode, platform::MainWindowAtFreeze main_window,
                                              std::stop_token stop) {
    platform::FrozenPicture bright;
    // A 1 × 1 placeholder until the frozen callback supplies the real size.
    OverlayModel model = make_overlay_model(1, 1, video_mode);
    std::optional<AreaSelection> selection;

    platform::OverlayWindowParams params;
    params.main_window = main_window;
    params.stop = std::move(stop);
    // Rebuilding the model also drops any drag state and centres the pointer.
    params.frozen = [&](platform::FrozenPicture picture) {
        bright = picture;
        model =
            make_overlay_model(static_cast<int32_t>(picture.width), static_cast<int32_t>(picture.height), video_mode);
    };
    // Source and frame are both taken as the picture's size.
    params.paint = [&](std::span<uint32_t> frame) {
        const int32_t w = static_cast<int32_t>(bright.width);
        const int32_t h = static_cast<int32_t>(bright.height);
        paint_overlay_frame(model, {bright.pixels, w, h}, {frame, w, h});
    };
    params.on_input = [&](const platform::OverlayInput& in) {
        using Kind = platform::OverlayInput::Kind;
        switch (in.kind) {
            case Kind::PointerMove: overlay_pointer_move(model, in.x, in.y); break;
            case Kind::LeftPress: overlay_left_press(model, in.x, in.y); break;
            case Kind::LeftRelease:
                // A release with no drag in progress returns Continue and only repaints.
                if (overlay_left_release(model) != OverlayStep::Close) break;
                // The picture lives only as long as the window: cut the result now.
                if (model.result) {
                    const SelectionBox box = *model.result;
                    // Guards against a zero-size cut; an accepted box is at least 12 × 12.
                    const uint32_t sel_w = static_cast<uint32_t>(std::max(box.right - box.left, 1));
                    const uint32_t sel_h = static_cast<uint32_t>(std::max(box.bottom - box.top, 1));
                    selection = AreaSelection{cut_selection(bright, box, sel_w, sel_h),
                                              CaptureRect{box.left, box.top, sel_w, sel_h}};
                }
                return platform::OverlayReply::Close;
            case Kind::RightPress:
            case Kind::Escape: overlay_cancel(model); return platform::OverlayReply::Close;
        }
        return platform::OverlayReply::Repaint;
    };
    // A window failure is logged and reported as no selection.
    if (auto shown = platform::run_overlay_window(params); !shown) {
        log::warn(kLog, "overlay ended without a selection", {{"error", shown.error().chain()}});
        return std::nullopt;
    }
    // A stop request discards even a finished selection.
    if (params.stop.stop_requested()) return std::nullopt;
    return selection;
}

// Runs before first, then the blocking overlay; after a stop request no other hook runs.
void run_area_overlay(bool video_mode, const AreaOverlayHooks& hooks, std::stop_token stop) {
    if (hooks.before) hooks.before();
    auto selection = run_area_overlay(video_mode, hooks.main_window, stop);
    if (stop.stop_requested()) return;
    if (selection) {
        if (hooks.on_selected) hooks.on_selected(std::move(*selection));
    } else if (hooks.on_cancelled) {
        hooks.on_cancelled();
    }
}

std::jthread start_area_overlay(bool video_mode, AreaOverlayHooks hooks) {
    // The lambda takes no stop_token, so the thread's own stop source never reaches the overlay;
    // it gets an empty token.
    return std::jthread([video_mode, hooks = std::move(hooks)] { run_area_overlay(video_mode, hooks, {}); });
}

void prepare_area_overlay() { platform::prepare_overlay_window(); }

}  // namespace zt
