#pragma once
// The main window and the GUI toolkit under it. The window lives on the GUI
// thread; show, hide and raise may be asked from any thread and are carried out
// there at its next wake-up.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/image.h"

namespace zt::platform {

struct MainWindowOptions {
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    Image icon;  // square; none when empty
};

class MainWindow {
public:
    // Starts the toolkit and opens the (visible) window with a current OpenGL context.
    static Result<std::unique_ptr<MainWindow>> create(const MainWindowOptions& options);
    virtual ~MainWindow() = default;

    // The toolkit's own window handle, for the immediate-mode GUI's back end.
    virtual void* toolkit_window() const = 0;
    // Sleeps until input, a repaint request or the time-out, then carries out
    // the show/hide requests queued by other threads.
    virtual void wait_events(std::chrono::milliseconds timeout) = 0;
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    virtual bool visible() const = 0;
    // True once after the window's contents were lost (uncovered, re-mapped):
    // the next frame must be presented even if it looks the same.
    virtual bool take_damage() = 0;
    virtual void swap_buffers() = 0;
};

// Any thread. No-ops while no main window exists.
void show_main_window();  // show, restore, raise
void hide_main_window();
void raise_main_window();
bool main_window_visible();
// Wakes the GUI thread so that it runs a frame soon.
void request_repaint();

}  // namespace zt::platform
