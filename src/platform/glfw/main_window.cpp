// The main window on GLFW, for both systems; what differs between them (window
// hints, and showing, hiding and raising the native window) is in native_window.h.
#include "platform/api/main_window.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/glfw/native_window.h"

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
        g_shared.visible = glfw::native_visible(window_);
        glfw::native_window_created(window_);
    }

    ~GlfwMainWindow() override {
        {
            std::lock_guard lock(g_shared.mutex);
            g_shared.alive = false;
            g_shared.requests.clear();
            g_shared.visible = false;
            glfw::native_window_gone();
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
        g_shared.visible = glfw::native_visible(window_);
    }

    bool close_requested() const override { return glfwWindowShouldClose(window_) != 0; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    bool visible() const override { return glfw::native_visible(window_); }
    bool take_damage() override { return std::exchange(g_damaged, false); }
    void swap_buffers() override { glfwSwapBuffers(window_); }

private:
    void apply(Request r) {
        switch (r) {
            case Request::Show: glfw::native_show(window_); break;
            case Request::Hide: glfw::native_hide(window_); break;
            case Request::Raise: glfw::native_raise(window_); break;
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
    // Shown only once icon and size limits are set, so nobody sees it without them.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfw::set_native_hints();
    GLFWwindow* w = glfwCreateWindow(o.width, o.height, o.title.c_str(), nullptr, nullptr);
    if (!w) {
        auto err = glfw_error("create main window");
        glfwTerminate();
        return std::unexpected(err);
    }
    glfwSetWindowRefreshCallback(w, on_refresh);
    g_damaged = true;
    glfwSetWindowSizeLimits(w, o.min_width, o.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (o.icon.width > 0 && o.icon.rgba.size() == static_cast<std::size_t>(o.icon.width) * o.icon.height * 4) {
        GLFWimage image{static_cast<int>(o.icon.width), static_cast<int>(o.icon.height),
                        const_cast<unsigned char*>(o.icon.rgba.data())};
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

void request_repaint() {
    std::lock_guard lock(g_shared.mutex);
    if (g_shared.alive) glfwPostEmptyEvent();
}

}  // namespace zt::platform
