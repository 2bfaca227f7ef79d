#include "platform/glfw/key_taps.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace zt::platform::glfw {
namespace {

struct HeldRelease {
    GLFWwindow* window;
    int key, scancode, mods;
};

// GLFW calls back on the GUI thread only, where the frames are built too.
GLFWkeyfun g_next = nullptr;
std::vector<int> g_pressed;  // since the last frame
std::vector<HeldRelease> g_held;

void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (action == GLFW_PRESS) {
        // Pressed again before the frame: the key simply stays down.
        std::erase_if(g_held, [&](const HeldRelease& r) { return r.key == key; });
        g_pressed.push_back(key);
    } else if (action == GLFW_RELEASE && std::ranges::find(g_pressed, key) != g_pressed.end()) {
        g_held.push_back({window, key, scancode, mods});
        return;
    }
    if (g_next) g_next(window, key, scancode, action, mods);
}

}  // namespace

void hold_short_key_taps(GLFWwindow* window) { g_next = glfwSetKeyCallback(window, on_key); }

void release_held_key_taps() {
    g_pressed.clear();
    for (const HeldRelease& r : std::exchange(g_held, {})) {
        if (g_next) g_next(r.window, r.key, r.scancode, GLFW_RELEASE, r.mods);
    }
}

}  // namespace zt::platform::glfw
