#include "platform/api/main_window.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/main_window_x11.h"

namespace zt::platform {
namespace {

enum class Request { Show, Hide, Raise };

// Shared with other threads: the queued requests and whether a window exists to
// wake. glfwPostEmptyEvent is only legal between glfwInit and glfwTerminate, so it
// is called under the same lock that the window's teardown takes.
struct Shared {
    std::mutex mutex;
    bool alive = false;
    std::vector<Request> requests;
    std::atomic<bool> visible{false};
    std::atomic<unsigned long> x11_id{0};
};
Shared g_shared;
// Set from the toolkit's refresh callback, read on the GUI thread only.
bool g_damaged = false;
void on_refresh(GLFWwindow*) { g_damaged = true; }

std::string g_last_glfw_error;
void remember_glfw_error(int code, const char* text) { g_last_glfw_error = fmt::format("{} (GLFW error {:#x})", text, code); }

Error glfw_error(std::string_view step) {
    return Error(g_last_glfw_error.empty() ? std::string("unknown error") : g_last_glfw_error).context(std::string(step));
}

void queue(Request r) {
    std::lock_guard lock(g_shared.mutex);
    if (!g_shared.alive) return;
    g_shared.requests.push_back(r);
    glfwPostEmptyEvent();
}

class GlfwMainWindow final : public MainWindow {
public:
    explicit GlfwMainWindow(GLFWwindow* w) : window_(w) {
        std::lock_guard lock(g_shared.mutex);
        g_shared.alive = true;
        g_shared.requests.clear();
        g_shared.visible = glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0;
        g_shared.x11_id = glfwGetX11Window(window_);
    }

    ~GlfwMainWindow() override {
        {
            std::lock_guard lock(g_shared.mutex);
            g_shared.alive = false;
            g_shared.requests.clear();
            g_shared.visible = false;
            g_shared.x11_id = 0;
        }
        glfwDestroyWindow(window_);
        glfwTerminate();
    }

    void* toolkit_window() const override { return window_; }

    void wait_events(std::chrono::milliseconds timeout) override {
        glfwWaitEventsTimeout(static_cast<double>(timeout.count()) / 1000.0);
        std::vector<Request> todo;
        {
            std::lock_guard lock(g_shared.mutex);
            todo.swap(g_shared.requests);
        }
        for (Request r : todo) apply(r);
        g_shared.visible = glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0;
    }

    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    bool visible() const override { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0; }
    bool take_damage() override { return std::exchange(g_damaged, false); }
    void swap_buffers() override { glfwSwapBuffers(window_); }

private:
    void apply(Request r) {
        switch (r) {
            case Request::Show:
                glfwShowWindow(window_);
                if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) glfwRestoreWindow(window_);
                glfwFocusWindow(window_);
                break;
            case Request::Hide: glfwHideWindow(window_); break;
            case Request::Raise: glfwFocusWindow(window_); break;
        }
    }

    GLFWwindow* window_;
};

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const MainWindowOptions& o) {
    glfwSetErrorCallback(remember_glfw_error);
    if (!glfwInit()) return std::unexpected(glfw_error("initialize GLFW"));
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // Mapped only once icon and size limits are set, so nobody sees it without them.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // WM_CLASS, so desktops group the window under the program's name.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "zorvik-tavolin");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "zorvik-tavolin");
    GLFWwindow* w = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
    if (!w) {
        auto err = glfw_error("create main window");
        glfwTerminate();
        return std::unexpected(err);
    }
    glfwSetWindowRefreshCallback(w, on_refresh);
    g_damaged = true;
    glfwSetWindowSizeLimits(w, o.min_width, o.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (o.icon.size > 0 && o.icon.rgba.size() == static_cast<std::size_t>(o.icon.size) * o.icon.size * 4) {
        GLFWimage image{o.icon.size, o.icon.size, const_cast<unsigned char*>(o.icon.rgba.data())};
        glfwSetWindowIcon(w, 1, &image);
    }
    glfwShowWindow(w);
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    return std::unique_ptr<MainWindow>(std::make_unique<GlfwMainWindow>(w));
}

void show_main_window() { queue(Request::Show); }
void hide_main_window() { queue(Request::Hide); }
void raise_main_window() { queue(Request::Raise); }
bool main_window_visible() { return g_shared.visible.load(); }
unsigned long main_window_x11_id() { return g_shared.x11_id.load(); }

void request_repaint() {
    std::lock_guard lock(g_shared.mutex);
    if (g_shared.alive) glfwPostEmptyEvent();
}

}  // namespace zt::platform
