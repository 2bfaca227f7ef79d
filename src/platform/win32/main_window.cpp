// The Win32 side of the GLFW main window: the calls a second instance makes too
// (main_window_win32.h), on the window's HWND.
#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "platform/glfw/native_window.h"
#include "platform/win32/main_window_win32.h"

namespace zt::platform {
void prepare_main_window() {}
}  // namespace zt::platform

namespace zt::platform::glfw {

// The title is how a second instance finds the window (FindWindowW): nothing more to set.
void set_native_hints() {}
void native_window_created(GLFWwindow*) {}
void native_window_gone() {}

bool native_visible(GLFWwindow* w) { return IsWindowVisible(glfwGetWin32Window(w)) != 0; }
void native_show(GLFWwindow* w) { win32::bring_forward(glfwGetWin32Window(w)); }
void native_hide(GLFWwindow* w) { ShowWindow(glfwGetWin32Window(w), SW_HIDE); }
void native_raise(GLFWwindow* w) { SetForegroundWindow(glfwGetWin32Window(w)); }

}  // namespace zt::platform::glfw
