// The X11 side of the GLFW main window: GLFW's own calls, and the window's id for the
// rest of the Linux back end (main_window_x11.h).
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>

#include "platform/glfw/native_window.h"
#include "platform/linux/main_window_x11.h"

namespace zt::platform {
namespace {
std::atomic<unsigned long> g_x11_id{0};
}  // namespace

unsigned long main_window_x11_id() { return g_x11_id.load(); }

namespace glfw {

void set_native_hints() {
    // WM_CLASS, so desktops group the window under the program's name.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "zorvik-tavolin");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zorvik-tavolin");
}

void native_window_created(GLFWwindow* w) { g_x11_id = glfwGetX11Window(w); }
void native_window_gone() { g_x11_id = 0; }

bool native_visible(GLFWwindow* w) { return glfwGetWindowAttrib(w, GLFW_VISIBLE) != 0; }

void native_show(GLFWwindow* w) {
    glfwShowWindow(w);
    if (glfwGetWindowAttrib(w, GLFW_ICONIFIED)) glfwRestoreWindow(w);
    glfwFocusWindow(w);
}

void native_hide(GLFWwindow* w) { glfwHideWindow(w); }
void native_raise(GLFWwindow* w) { glfwFocusWindow(w); }

}  // namespace glfw
}  // namespace zt::platform
