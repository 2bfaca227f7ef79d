#pragma once
// Copies of screen rectangles as RGBA pictures.
#include <memory>

#include "common/image.h"
#include "common/error.h"
#include "platform/api/screen.h"

namespace zt {

// Owns one display connection for repeated grabs (the video thread grabs every frame).
class ScreenGrabber {
public:
    static Result<ScreenGrabber> open();
    // A rectangle reaching off the screen comes back at the requested size, black outside.
    Result<CapturedImage> grab(const CaptureRect& rect);
    // 0, 0 and the primary monitor's size, each side at least 1.
    CaptureRect full_screen_rect() const;
    bool broken() const { return reader_.broken(); }

private:
    explicit ScreenGrabber(platform::ScreenReader reader) : reader_(std::move(reader)) {}
    platform::ScreenReader reader_;
};

// One grab, callable from any thread. Each thread keeps its connection between calls (opened
// on first use, opened again after the display went away), so repeated grabs stay cheap.
Result<CapturedImage> grab_screen_rect(const CaptureRect& rect);

// The primary monitor, as the full-screen screenshot takes it.
Result<CapturedImage> grab_full_screen();

// The rectangle of a full-screen grab: the primary monitor only.
Result<CaptureRect> full_screen_rect();

}  // namespace zt
