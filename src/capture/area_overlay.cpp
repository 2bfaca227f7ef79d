#include "capture/area_overlay.h"

#include <algorithm>

#include "capture/overlay_model.h"
#include "capture/overlay_painter.h"
#include "capture/screen_grabber.h"
#include "common/logging.h"
#include "platform/api/area_overlay.h"

namespace zt {
namespace {

constexpr std::string_view kLog = "Zorvik_Tavolin::capture::fast_overlay";

std::vector<uint32_t> to_pixels(const CapturedImage& image) {
    std::vector<uint32_t> out(size_t{image.width} * image.height);
    const uint8_t* p = image.rgba.data();
    for (auto& v : out) {
        v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        p += 4;
    }
    return out;
}

}  // namespace

std::optional<AreaSelection> run_area_overlay(bool video_mode) {
    auto grabber = ScreenGrabber::open();
    if (!grabber) {
        log::warn(kLog, "overlay not opened", {{"error", grabber.error().chain()}});
        return std::nullopt;
    }
    const CaptureRect screen = grabber->full_screen_rect();
    // The frozen picture: everything shown and returned later comes from this one grab.
    auto frozen = grabber->grab(screen);
    if (!frozen) {
        log::warn(kLog, "overlay not opened", {{"error", frozen.error().chain()}});
        return std::nullopt;
    }
    const int32_t w = static_cast<int32_t>(screen.width);
    const int32_t h = static_cast<int32_t>(screen.height);
    const std::vector<uint32_t> bright = to_pixels(*frozen);
    std::vector<uint32_t> dim(bright.size());
    dim_pixels(bright, dim);

    OverlayModel model = make_overlay_model(w, h, video_mode);
    platform::OverlayWindowParams params;
    params.width = screen.width;
    params.height = screen.height;
    params.paint = [&](std::span<uint32_t> frame) {
        paint_overlay_frame(model, {bright, w, h}, {dim, w, h}, {frame, w, h});
    };
    params.on_input = [&](const platform::OverlayInput& in) {
        using Kind = platform::OverlayInput::Kind;
        switch (in.kind) {
            case Kind::PointerMove: overlay_pointer_move(model, in.x, in.y); break;
            case Kind::LeftPress: overlay_left_press(model, in.x, in.y); break;
            case Kind::LeftRelease:
                if (overlay_left_release(model) == OverlayStep::Close) return platform::OverlayReply::Close;
                break;
            case Kind::RightPress:
            case Kind::Escape: overlay_cancel(model); return platform::OverlayReply::Close;
        }
        return platform::OverlayReply::Repaint;
    };
    if (auto shown = platform::run_overlay_window(params); !shown) {
        log::warn(kLog, "overlay ended without a selection", {{"error", shown.error().chain()}});
        return std::nullopt;
    }
    if (!model.result) return std::nullopt;

    const SelectionBox box = *model.result;
    const uint32_t sel_w = static_cast<uint32_t>(std::max(box.right - box.left, 1));
    const uint32_t sel_h = static_cast<uint32_t>(std::max(box.bottom - box.top, 1));
    AreaSelection selection;
    selection.image = crop_image(*frozen, static_cast<uint32_t>(box.left), static_cast<uint32_t>(box.top), sel_w, sel_h);
    selection.rect = CaptureRect{box.left, box.top, sel_w, sel_h};
    return selection;
}

std::jthread start_area_overlay(bool video_mode, AreaOverlayHooks hooks) {
    return std::jthread([video_mode, hooks = std::move(hooks)] {
        if (hooks.before) hooks.before();
        auto selection = run_area_overlay(video_mode);
        if (selection) {
            if (hooks.on_selected) hooks.on_selected(std::move(*selection));
        } else if (hooks.on_cancelled) {
            hooks.on_cancelled();
        }
    });
}

}  // namespace zt
