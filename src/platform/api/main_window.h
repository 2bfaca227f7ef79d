#pragma once
// The main window and the GUI toolkit under it. The window lives on the GUI
// thread; show, hide and raise may be asked from any thread and are carried out
// there at its next wake-up.
//
// A frame on the GUI thread, with an ImGui context made by the caller:
//     window->start_gui();               // once, after ImGui::CreateContext
//     window->begin_frame();             // input and size in, ImGui::NewFrame
//     ... draw ...; ImGui::Render();
//     window->present();                 // ImGui's draw data onto the screen
//     window->stop_gui();                // before ImGui::DestroyContext
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/image.h"

namespace zt::platform {

struct BackgroundColour {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct MainWindowOptions {
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    Image icon;                   // square; none when empty
    BackgroundColour background;  // where no ImGui window covers the window
};

// Process-wide settings the toolkit reads as it starts. Call before any other
// thread runs (it may set environment variables).
void prepare_main_window();

class MainWindow {
public:
    // Starts the toolkit and opens the (visible) window.
    static Result<std::unique_ptr<MainWindow>> create(const MainWindowOptions& options);
    virtual ~MainWindow() = default;

    // Ties the current ImGui context to this window: its input, size and drawing.
    virtual Result<void> start_gui() = 0;
    // Unties it; the context may then be destroyed. Does nothing when not started.
    virtual void stop_gui() = 0;
    // Feeds the window's input, size and time to ImGui and calls ImGui::NewFrame.
    virtual void begin_frame() = 0;
    // Sleeps until input, a repaint request or the time-out, then carries out
    // the show/hide requests queued by other threads.
    virtual void wait_events(std::chrono::milliseconds timeout) = 0;
    virtual bool close_requested() const = 0;
    virtual void cancel_close() = 0;
    virtual bool visible() const = 0;
    // True once after the window's contents were lost (uncovered, re-mapped):
    // the next frame must be presented even if it looks the same.
    virtual bool take_damage() = 0;
    // Shows the background with ImGui's last rendered frame (if any) over it.
    virtual void present() = 0;
};

// Any thread. No-ops while no main window exists.
void show_main_window();  // show, restore, raise
void hide_main_window();
// Any thread but the GUI thread. Hides the main window and returns once the GUI thread
// has taken it off the screen (true), or when `limit` passes first (false).
bool hide_main_window_and_wait(std::chrono::milliseconds limit);
void raise_main_window();
bool main_window_visible();
// Wakes the GUI thread so that it runs a frame soon.
void request_repaint();

}  // namespace zt::platform
