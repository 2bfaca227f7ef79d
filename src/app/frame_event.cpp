/*
 * Queues an event, then wakes the frame loop with a repaint request.
 */
#include "app/frame_event.h"

#include "platform/api/main_window.h"

namespace zt {

void FrameEventQueue::push(FrameEvent event) {
    queue_.push(std::move(event));
    platform::request_repaint();
}

}  // namespace zt
