#pragma once
// The main window's X11 window id, for other parts of the Linux back end that watch it
// on their own connection (the area overlay waits for it to leave the screen).
namespace zt::platform {

// 0 while no main window exists.
unsigned long main_window_x11_id();

}  // namespace zt::platform
