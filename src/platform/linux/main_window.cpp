// The X11 side of the GLFW main window: GLFW's own calls, and the window's id for the
// rest of the Linux back end (main_window_x11.h).
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/glfw/native_window.h"
#include "platform/linux/main_window_x11.h"

namespace zt::platform {
namespace {
std::atomic<unsigned long> g_x11_id{0};
}  // namespace

unsigned long main_window_x11_id() { return g_x11_id.load(); }

void prepare_main_window() {
    // GLFW opens an X input method at start, and libX11 then parses the locale's
    // compose table: 7-20 ms for a UTF-8 locale, on every start. Given a folder it
    // keeps the parsed table there and maps it in 0.2 ms; by default it uses
    // ~/.compose-cache only when that folder exists. (It ignores both for root.)
    if (std::getenv("XCOMPOSECACHE") != nullptr) return;
    namespace fs = std::filesystem;
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && fs::path(home).is_absolute()) {
        cache = fs::path(home) / ".cache";
    } else {
        return;
    }
    const fs::path folder = cache / "zorvik-tavolin" / "compose";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) ::setenv("XCOMPOSECACHE", folder.c_str(), 0);
}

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
