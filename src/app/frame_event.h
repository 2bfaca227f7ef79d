#pragma once
// Events other threads hand to the frame loop, and the queue that carries them.
#include <memory>
#include <variant>
#include <vector>

#include "common/image.h"
#include "common/shared_queue.h"

namespace zt {

struct ScreenshotCaptured {
    CapturedImage image;
};
struct VideoAreaSelected {
    CaptureRect rect;
};
struct VideoFullToggle {};
struct TranscribeToggle {};
struct StopRecording {};
struct ShowMainWindow {};
struct ExitApp {};

using FrameEvent = std::variant<ScreenshotCaptured, VideoAreaSelected, VideoFullToggle, TranscribeToggle, StopRecording,
                                ShowMainWindow, ExitApp>;

// First in, first out. Every push wakes the GUI thread, which may be asleep for
// up to a quarter of a second otherwise.
class FrameEventQueue {
public:
    void push(FrameEvent event);
    std::vector<FrameEvent> take_all() { return queue_.take_all(); }

private:
    SharedQueue<FrameEvent> queue_;
};

using FrameEvents = std::shared_ptr<FrameEventQueue>;

}  // namespace zt
