#pragma once
// What the shared GLFW main window leaves to each system (linux/main_window.cpp,
// win32/main_window.cpp). All on the GUI thread.
struct GLFWwindow;

namespace zt::platform::glfw {

// Window hints of this system, given before the window is made.
void set_native_hints();
// The window exists, under the shared lock; and is about to go.
void native_window_created(GLFWwindow* w);
void native_window_gone();
bool native_visible(GLFWwindow* w);
// Shows, restores and focuses: the window may sit hidden in the tray or minimised.
void native_show(GLFWwindow* w);
void native_hide(GLFWwindow* w);
void native_raise(GLFWwindow* w);

}  // namespace zt::platform::glfw
